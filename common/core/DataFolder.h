#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>

// Where every file the programs write lives, and the process-wide state the trace reads.

// Folder of the running executable (tests may point it elsewhere with SetProgramFolder).
QString GetProgramFolder();
// Empty text restores the executable's folder.
void SetProgramFolder(const QString& folder);

// The machine's application-data folder (~/.local/share); empty when it cannot be located.
QString GetCommonAppDataFolder();

// The data folder holds subscribers' data: its folders and files are for their owner only.
inline constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner;
// Gives a folder 0700 and a file 0600; a symbolic link is left alone. False when the mode could
// not be set.
bool MakeOwnerOnly(const QString& path);

// The program folder when it holds velmoran.sto, else <GetCommonAppDataFolder()>/Postvane
// (created owner-only when missing, errors ignored). Paths without a trailing slash.
QString GetDataPath();
QString GetDataPath(const QString& programFolder);

// templates, temporary, debug, content, backup, logs: in the order the start-up makes them.
const QStringList& DataSubFolders();
// Creates each sub-folder that is missing; folders that cannot be made are skipped. The data
// folder and its sub-folders are made owner-only, and so are the databases, backups, logs and
// traces already there (a folder made by an older version kept the default modes).
void CreateDataSubFolders(const QString& dataPath);

// Process-wide DataPath and DebugMode, set by each program's start.
QString DataPath();
void SetDataPath(const QString& path);
bool DebugMode();
void SetDebugMode(bool on);

// True while a Ctrl key is held down.
bool IsCtrlKeyDown();
