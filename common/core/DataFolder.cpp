#include "common/core/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {

QString& programFolderOverride()
{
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

QString GetDataPath()
{
    return GetDataPath(GetProgramFolder());
}

QString GetDataPath(const QString& programFolder)
{
    if (QFileInfo::exists(programFolder + QStringLiteral("/velmoran.sto")))
        return programFolder;
    const QString common = GetCommonAppDataFolder();
    if (common.isEmpty())
        return programFolder;
    const QString folder = common + QStringLiteral("/Postvane");
    QDir().mkpath(folder);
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
    for (const QString& folder : DataSubFolders())
        data.mkpath(folder);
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
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}
