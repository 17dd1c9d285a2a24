/*
 * Centres the SMTP test window on its owner and holds the SMTP dialogue back until the window is
 * first shown.
 */
#include "postvane/config/frmTestSMTPServer.h"

#include "common/widgets/WindowPlacement.h"

#include <QTimer>

frmTestSMTPServer::frmTestSMTPServer(config::SmtpTestInput input, int timeoutMs, QWidget* parent)
    : ServerTestWindow(QStringLiteral("Test SMTP Server"), timeoutMs, parent)
    , m_input(std::move(input))
{
    setObjectName(QStringLiteral("frmTestSMTPServer"));
    placement::CentreOnOwnerWhenShown(this);
}

void frmTestSMTPServer::showEvent(QShowEvent* event)
{
    ServerTestWindow::showEvent(event);
    // showEvent fires again whenever the window is re-shown, for example after being minimised, so
    // this flag limits the test to one run.
    if (m_started)
        return;
    m_started = true;
    // After the window and its empty list are on screen.
    QTimer::singleShot(0, this, [this] {
        // The input is captured by value, so the test works on its own copy.
        startTest([input = m_input](mail::LineConnection& connection, const config::DialogueOutput& output) {
            config::runSmtpTest(connection, input, output);
        });
    });
}
