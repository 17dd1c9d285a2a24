#pragma once

#include <QProcess>
#include <QString>

// The window manager named by PV_WINDOW_MANAGER (openbox where it is installed) on the test's
// display while it lives, stopped by its own process; none when the variable is not set. Whether
// it manages the display yet, XDisplay::windowManagerRuns() says.
class WindowManager
{
public:
    WindowManager()
    {
        const QString program = qEnvironmentVariable("PV_WINDOW_MANAGER");
        if (program.isEmpty())
            return;
        m_process.setProgram(program);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        m_process.waitForStarted(30000);
    }
    ~WindowManager()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool wanted() const { return !m_process.program().isEmpty(); }
    bool started() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};
