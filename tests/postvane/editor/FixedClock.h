#pragma once

#include "sender/Clock.h"

#include <QDateTime>

#include <utility>

// A send-run clock that starts at a set moment and moves only when the run sleeps.
class FixedClock final : public sender::Clock
{
public:
    explicit FixedClock(QDateTime start)
        : m_start(std::move(start))
    {}
    qint64 tickMs() override { return m_tick; }
    void sleepMs(qint64 ms) override { m_tick += ms; }
    QDateTime now() override { return m_start.addMSecs(m_tick); }

private:
    QDateTime m_start;
    qint64 m_tick = 0;
};
