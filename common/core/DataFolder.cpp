/*
 * Locates the program and data folders, restricts the data folder's contents to their owner, and
 * holds the process-wide data path and debug flag. That state lives in function-local statics,
 * which are created on first use, so these functions work before any setup. GetDataPath picks the
 * data folder and creates it if needed. CreateDataSubFolders then builds the sub-folders and runs
 * MakeOwnerOnly over them and over the files already there.
 */
#include "common/core/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {

QString& programFolderOverride()
{
    // Empty text means "no override", so GetProgramFolder falls back to the executable's folder.
    static QString folder;
    return folder;
}

struct ProcessState
{
    QString dataPath;
    bool debugMode = false;
};

ProcessState& state()
{
    static ProcessState instance;
    return instance;
}

} // namespace

QString GetProgramFolder()
{
    if (!programFolderOverride().isEmpty())
        return programFolderOverride();
    return QCoreApplication::applicationDirPath();
}

void SetProgramFolder(const QString& folder)
{
    programFolderOverride() = folder;
}

QString GetCommonAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool MakeOwnerOnly(const QString& path)
{
    const QFileInfo info(path);
    // A symbolic link is refused so that its target's mode is never changed; a missing path also
    // gives false.
    if (info.isSymLink() || !info.exists())
        return false;
    const QFileDevice::Permissions wanted = info.isDir() ? ownerOnlyFolder : ownerOnlyFile;
    // Only the nine owner/group/other bits are compared, so Qt's extra user flags do not force a
    // change; e.g. a folder at 0755 has group and other bits set, differs from 0700 and is
    // changed.
    constexpr QFileDevice::Permissions modeBits = ownerOnlyFolder | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Left alone when already right: a change of mode is a change of the file (the backups' check
    // reads its change time).
    if ((info.permissions() & modeBits) == wanted)
        return true;
    return QFile::setPermissions(path, wanted);
}

QString GetDataPath()
{
    return GetDataPath(GetProgramFolder());
}

QString GetDataPath(const QString& programFolder)
{
    // A program folder holding velmoran.sto is used as the data folder itself.
    if (QFileInfo::exists(programFolder + QStringLiteral("/velmoran.sto")))
        return programFolder;
    const QString common = GetCommonAppDataFolder();
    // Without an application-data location the program folder is the fallback.
    if (common.isEmpty())
        return programFolder;
    const QString folder = common + QStringLiteral("/Postvane");
    // Permissions are set only on a folder this call created; an existing folder is left for
    // CreateDataSubFolders.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        MakeOwnerOnly(folder);
    return folder;
}

const QStringList& DataSubFolders()
{
    static const QStringList folders{QStringLiteral("templates"),
                                     QStringLiteral("temporary"),
                                     QStringLiteral("debug"),
                                     QStringLiteral("content"),
                                     QStringLiteral("backup"),
                                     QStringLiteral("logs")};
    return folders;
}

void CreateDataSubFolders(const QString& dataPath)
{
    const QDir data(dataPath);
    MakeOwnerOnly(dataPath);
    for (const QString& folder : DataSubFolders()) {
        // The result of mkpath is ignored; for a folder that was not made, MakeOwnerOnly just
        // returns false.
        data.mkpath(folder);
        MakeOwnerOnly(data.filePath(folder));
    }
    // Matches the databases and files whose names continue past ".sto-".
    for (const QString& file : data.entryList({QStringLiteral("*.sto"), QStringLiteral("*.sto-*")}, QDir::Files))
        MakeOwnerOnly(data.filePath(file));
    for (const char* folder : {"backup", "logs", "debug"}) {
        const QDir files(data.filePath(QLatin1String(folder)));
        // Hidden is included so that dot-files in these folders are restricted too.
        for (const QString& file : files.entryList(QDir::Files | QDir::Hidden))
            MakeOwnerOnly(files.filePath(file));
    }
}

QString DataPath()
{
    return state().dataPath;
}

void SetDataPath(const QString& path)
{
    state().dataPath = path;
}

bool DebugMode()
{
    return state().debugMode;
}

void SetDebugMode(bool on)
{
    state().debugMode = on;
}

bool IsCtrlKeyDown()
{
    // Only a GUI application can query the keyboard; a console application always reports false.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}
