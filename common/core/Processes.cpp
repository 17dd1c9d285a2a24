/*
 * Counts the running sender processes through their locks under the data folder. It also starts
 * programs detached through a launcher that callers may replace.
 */
#include "common/core/Processes.h"

#include "common/core/DataFolder.h"
#include "platform/proc/LockFile.h"

int IsEXEInTaskList()
{
    return IsEXEInTaskList(DataPath());
}

int IsEXEInTaskList(const QString& dataPath)
{
    // An empty data path gives zero without asking proc.
    if (dataPath.isEmpty())
        return 0;
    return proc::runningSenderCount(dataPath);
}

bool LaunchProcess(const QStringList& arguments,
                   const QString& workingFolder,
                   QString* message,
                   proc::Launcher& launcher)
{
    proc::LaunchRequest request;
    // An empty argument list yields an empty program name, which is passed to the launcher as it
    // is.
    request.program = arguments.value(0);
    request.arguments = arguments.mid(1);
    request.workingFolder = workingFolder;
    request.idlePriority = true;
    const proc::LaunchResult result = launcher.launch(request);
    if (result.ok)
        return true;
    if (message)
        *message = QStringLiteral("CreateProcess failed. Error: %1").arg(result.errorNumber);
    return false;
}
