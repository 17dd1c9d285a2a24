#pragma once

#include "postvane/config/ServerDialogue.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace config {

// Runs one server dialogue on a thread of its own, so the window stays responsive while a server
// takes its time. Listed and traced lines arrive as signals on the window's thread, then
// finished(). Destroying the run (the window closing) stops the dialogue and waits for its thread.
class ServerTestRun : public QObject
{
    Q_OBJECT

public:
    using Dialogue = std::function<void(mail::LineConnection& connection, const DialogueOutput& output)>;

    explicit ServerTestRun(int timeoutMs, QObject* parent = nullptr);
    ~ServerTestRun() override;

    void start(Dialogue dialogue);
    bool isRunning() const;
    // Asks the dialogue to stop and waits for its thread (at most a moment).
    void stop();

signals:
    void listed(const QString& text, bool select);
    void traced(const QString& text);
    void finished();

private:
    int m_timeoutMs;
    std::atomic<bool> m_cancelled{false};
    std::unique_ptr<QThread> m_thread;
};

} // namespace config
