#pragma once

#include "postvane/config/ServerTestWindow.h"

// The SMTP server test: lists its dialogue with the server and user name of the configuration
// window as they stand. The test starts once, when the window is first shown.
class frmTestSMTPServer : public config::ServerTestWindow
{
    Q_OBJECT

public:
    frmTestSMTPServer(config::SmtpTestInput input, int timeoutMs, QWidget* parent = nullptr);

    // The values the test runs with.
    const config::SmtpTestInput& input() const { return m_input; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    config::SmtpTestInput m_input;
    bool m_started = false;
};
