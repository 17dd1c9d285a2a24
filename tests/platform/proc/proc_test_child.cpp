// Test child: "title <data> <title>" or "sender <data>" takes that lock, writes <data>/ready-<pid>
// and waits to be killed; "sleep" only waits; "exit" ends at once.
#include "platform/proc/LockFile.h"

#include <QFile>
#include <QString>

#include <optional>
#include <unistd.h>

namespace {

[[noreturn]] void waitForever()
{
    for (;;)
        ::pause();
}

void signalReady(const QString& dataFolder)
{
    QFile ready(dataFolder + QStringLiteral("/ready-%1").arg(::getpid()));
    if (ready.open(QIODevice::WriteOnly))
        ready.close();
}

} // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("title") && argc > 3) {
        const QString data = QString::fromLocal8Bit(argv[2]);
        std::optional<proc::LockFile> lock = proc::holdTitle(data, QString::fromLocal8Bit(argv[3]));
        if (!lock)
            return 2;
        signalReady(data);
        waitForever();
    }
    if (mode == QLatin1String("sender") && argc > 2) {
        const QString data = QString::fromLocal8Bit(argv[2]);
        std::optional<proc::LockFile> lock = proc::holdSenderLock(data);
        if (!lock)
            return 2;
        signalReady(data);
        waitForever();
    }
    if (mode == QLatin1String("sleep"))
        waitForever();
    return 0;
}
