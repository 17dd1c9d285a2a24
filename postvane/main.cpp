#include "postvane/AppState.h"
#include "postvane/Program.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv)
{
    // Without a desktop the program still runs, on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The browser view's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Postvane"));
    QApplication::setOrganizationName(QStringLiteral("Postvane"));

    AppState state;
    state.commandLine = QApplication::arguments().mid(1).join(QLatin1Char(' '));
    return runPostvane(state);
}
