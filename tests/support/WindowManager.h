#pragma once

#include "support/XDisplay.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QString>
#include <QTest>

// The window manager named by PV_WINDOW_MANAGER (openbox where it is installed) on the test's
// display while it lives, stopped by its own process; none when the variable is not set. A test
// shows its windows once waitUntilManaging() has said the window manager has finished starting.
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
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
        // Its word on the root window outlives it: the next one is waited for by its own.
        XDisplay().forgetWindowManager();
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool wanted() const { return !m_process.program().isEmpty(); }

    // Waits until the window manager takes the windows mapped from now on into its care: it says so on
    // the root window, frames a window mapped after that, and this program's screen has the work area
    // it sets. Empty once it does (or when none is wanted), else what it did not do within `ms`.
    QString waitUntilManaging(int ms = 60000) const
    {
        if (!wanted())
            return {};
        if (m_process.state() != QProcess::Running)
            return QStringLiteral("%1 did not start: %2").arg(m_process.program(), m_process.errorString());
        const XDisplay display;
        if (!QTest::qWaitFor([&] { return display.windowManagerRuns(); }, ms))
            return QStringLiteral("%1 never said on the root window that it runs").arg(m_process.program());
        if (!display.managesNewWindows(ms))
            return QStringLiteral("%1 never framed a window").arg(m_process.program());
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen && !QTest::qWaitFor([&] { return screen->availableGeometry() == display.workArea(); }, ms))
            return QStringLiteral("the screen's free area is not the work area %1 set").arg(m_process.program());
        return {};
    }

private:
    QProcess m_process;
};
