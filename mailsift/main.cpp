// mailsift: reads the response mailbox once, records unsubscribe replies and bounces, and ends.
#include "common/core/DataFolder.h"
#include "common/core/Desktop.h"
#include "common/core/Trace.h"
#include "common/widgets/ProgramIcon.h"
#include "mailsift/frmMailsift.h"
#include "platform/proc/LockFile.h"
#include "platform/protect/Protect.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    protect::keepMemoryPrivate(); // the mailbox password
    UseOffscreenWithoutDesktop();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("mailsift"));
    useProgramIcon(QCoreApplication::applicationDirPath());

    // A capital D anywhere on the command line (case matters: /D yes, d no) makes a visible, traced run.
    bool debugMode = false;
    for (int i = 1; i < argc; ++i)
        debugMode = debugMode || QByteArray(argv[i]).contains('D');

    const QString dataPath = GetDataPath();
    SetDataPath(dataPath);
    SetDebugMode(debugMode);
    SetProgramTrace(TraceFile::pop());

    // The title "Mailsift" is held for the whole life of the process, shown or hidden: postvane
    // starts no other reader meanwhile.
    const std::optional<proc::LockFile> title = proc::holdTitle(dataPath, QStringLiteral("Mailsift"));

    mailsift::ReaderEnvironment environment;
    environment.dataPath = dataPath;
    environment.debugMode = debugMode;
    environment.programFolder = QCoreApplication::applicationDirPath();
    mailsift::frmMailsift window(environment);
    QTimer::singleShot(0, &window, [&window] { window.startRun(); });
    return app.exec();
}
