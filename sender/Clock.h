#pragma once

#include <QDateTime>
#include <QElapsedTimer>

namespace sender {

// Time as the run sees it, so tests can pace a run without waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual qint64 tickMs() = 0;
    virtual void sleepMs(qint64 ms) = 0;
    virtual QDateTime now() = 0;
};

class SystemClock final : public Clock
{
public:
    SystemClock() { m_timer.start(); }
    qint64 tickMs() override { return m_timer.elapsed(); }
    void sleepMs(qint64 ms) override;
    QDateTime now() override { return QDateTime::currentDateTime(); }

private:
    QElapsedTimer m_timer;
};

} // namespace sender
