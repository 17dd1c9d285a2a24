/*
 * Opens the mailbox test window in its busy state and starts the test after one second, when the
 * single-shot Timer1 fires. The test is runMailboxTest, run through ServerTestWindow::startTest
 * with a copy of the stored input.
 */
#include "postvane/config/frmTestPOPServer.h"

frmTestPOPServer::frmTestPOPServer(config::MailboxTestInput input, int timeoutMs, QWidget* parent)
    : ServerTestWindow(QStringLiteral("Test Mail Server"), timeoutMs, parent)
    , m_input(std::move(input))
{
    setObjectName(QStringLiteral("frmTestPOPServer"));
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setSingleShot(true);
    m_timer1.setInterval(1000);
    connect(&m_timer1, &QTimer::timeout, this, [this] {
        startTest([input = m_input](mail::LineConnection& connection, const config::DialogueOutput& output) {
            config::runMailboxTest(connection, input, output);
        });
    });
    showBusy();
    m_timer1.start();
}
