#pragma once

#include <QString>
#include <QStringList>

// Where every file the programs write lives, and the process-wide state the trace reads.

// Folder of the running executable (tests may point it elsewhere with SetProgramFolder).
QString GetProgramFolder();
// Empty text restores the executable's folder.
void SetProgramFolder(const QString& folder);

// The machine's application-data folder (~/.local/share); empty when it cannot be located.
QString GetCommonAppDataFolder();

// The program folder when it holds velmoran.sto, else <GetCommonAppDataFolder()>/Postvane
// (created when missing, errors ignored). Paths without a trailing slash.
QString GetDataPath();
QString GetDataPath(const QString& programFolder);

// templates, temporary, debug, content, backup, logs: in the order the start-up makes them.
const QStringList& DataSubFolders();
// Creates each sub-folder that is missing; folders that cannot be made are skipped.
void CreateDataSubFolders(const QString& dataPath);

// Process-wide DataPath and DebugMode, set by each program's start.
QString DataPath();
void SetDataPath(const QString& path);
bool DebugMode();
void SetDebugMode(bool on);

// True while a Ctrl key is held down.
bool IsCtrlKeyDown();
