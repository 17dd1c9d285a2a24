#pragma once

#include "platform/proc/Launcher.h"

#include <QString>
#include <QStringList>

// The number of sender processes running now (each holds its lock under the data folder).
int IsEXEInTaskList();
int IsEXEInTaskList(const QString& dataPath);

// Starts a program at idle priority in the working folder and does not wait for it; the program
// shows its windows.
// arguments[0] is the program. On failure returns false and sets message to the text to show:
// "CreateProcess failed. Error: <errno>".
bool LaunchProcess(const QStringList& arguments,
                   const QString& workingFolder,
                   QString* message = nullptr,
                   proc::Launcher& launcher = proc::systemLauncher());
