#pragma once

#include "platform/proc/LockFile.h"

#include <QString>

#include <optional>

class AppState;

// The one title lock of a running postvane: "Postvane" under the data folder's locks.
inline constexpr const char* instanceTitle = "Postvane";

// Takes the single-instance lock; when another postvane holds it, shows "Another instance of
// Postvane is running" and answers nullopt. A lock that cannot be made for another reason (a data
// folder that cannot be written) does not stop the start: the start-up reports that folder.
std::optional<std::optional<proc::LockFile>> claimSingleInstance(const QString& dataPath);

// The program's entry: single instance, the main window's start-up, then the message loop.
// With POSTVANE_REPORT_IDLE set in the environment (the start-up benchmark), the program ends
// at its first idle moment (reportFirstIdle).
int runPostvane(AppState& state);

// When the message loop first waits for input: prints "idle <steady clock ns> splash <ns the
// splash was up>" to standard output and ends the program.
void reportFirstIdle(const AppState& state);
