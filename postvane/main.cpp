/*
 * Prepares the process before the application object exists, names the application, then hands the
 * command-line arguments, without the program's own path, to runPostvane with a new AppState.
 */
#include "common/core/Desktop.h"
#include "postvane/AppState.h"
#include "postvane/Program.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv)
{
    UseOffscreenWithoutDesktop();
    // The browser view's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt requires context sharing to be set before the QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Postvane"));
    QApplication::setOrganizationName(QStringLiteral("Postvane"));

    AppState state;
    state.arguments = QApplication::arguments().mid(1);
    return runPostvane(state);
}
