/*
 * Runs one dialogue function on a thread made by start(). The dialogue gets a line connection that
 * holds a pointer to the shared cancel flag, and an output whose callbacks emit this object's
 * signals. stop() sets that flag and waits for the thread, and the destructor calls stop().
 */
#include "postvane/config/ServerTestRun.h"

#include "platform/mail/line/SslLineConnection.h"

#include <QThread>

namespace config {

ServerTestRun::ServerTestRun(int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_timeoutMs(timeoutMs)
{}

ServerTestRun::~ServerTestRun()
{
    stop();
}

void ServerTestRun::start(Dialogue dialogue)
{
    // m_thread is set here and never reset, so each object can run at most one dialogue.
    Q_ASSERT(!m_thread);
    m_cancelled = false;
    m_thread.reset(QThread::create([this, dialogue = std::move(dialogue)] {
        mail::SslLineConnection connection(m_timeoutMs, &m_cancelled);
        // Signals of an object of the window's thread: they are queued to it.
        const DialogueOutput output{
            [this](const QString& text, bool select) { emit listed(text, select); },
            [this](const QString& text) { emit traced(text); },
        };
        dialogue(connection, output);
    }));
    connect(m_thread.get(), &QThread::finished, this, &ServerTestRun::finished);
    m_thread->start();
}

bool ServerTestRun::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void ServerTestRun::stop()
{
    if (!m_thread)
        return;
    m_cancelled = true;
    m_thread->wait();
}

} // namespace config
