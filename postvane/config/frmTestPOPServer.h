#pragma once

#include "postvane/config/ServerTestWindow.h"

#include <QTimer>

// The mailbox login test: logs in to the POP3 or IMAP4 server with the values the configuration
// window handed over and lists what it did. The test starts once, a second after the window opens.
class frmTestPOPServer : public config::ServerTestWindow
{
    Q_OBJECT

public:
    frmTestPOPServer(config::MailboxTestInput input, int timeoutMs, QWidget* parent = nullptr);

    // The values the test runs with.
    const config::MailboxTestInput& input() const { return m_input; }

private:
    config::MailboxTestInput m_input;
    QTimer m_timer1;
};
