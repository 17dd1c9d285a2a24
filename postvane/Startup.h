#pragma once

#include "postvane/campaigns/ScheduleTime.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace db {
class Connection;
}

// The steps of postvane's start and shutdown that need no window.
namespace startup {

inline constexpr const char* masterFile = "velmoran.sto";
inline constexpr const char* listsFile = "velmoranlists.sto";
inline constexpr const char* masterSeed = "velmoran.tem";
inline constexpr const char* listsSeed = "velmoranlists.tem";

inline constexpr const char* lockedText =
    "Either the velmoran.sto or velmoranlists.sto files is locked.  Closing the program.";
inline constexpr const char* needTwoParametersText =
    "Error in command line: Need two parameters, one for the STO filename and one for the Project name to run.";
inline constexpr const char* databaseNotFoundText = "Error in command line: Database not found.";
inline constexpr const char* campaignNotFoundText = "Error in command line: Campaign name not found.";
inline constexpr const char* otherDatabaseText =
    "Error in command line: Only the velmoran.sto of the data folder can be used: ";
inline constexpr const char* shutdownQuestion =
    "There are campaigns scheduled to run.  If you shut down Postvane, they will "
    "not run until you restart.  Do you want to continue?";
// When the scheduled campaigns cannot be checked at shutdown (the reason goes between the two).
inline constexpr const char* shutdownCheckFailedText =
    "Postvane could not check whether campaigns are scheduled to run:";
inline constexpr const char* quitAnywayQuestion =
    "Scheduled campaigns will not run until you restart.  Do you want to quit anyway?";

// The command line as the start-up reads it, from the argument vector.
struct CommandLine
{
    QStringList arguments; // the arguments other than "/d" and blank ones
    bool debug = false; // an argument of its own is "/d" in any letter case
    bool splash = true; // no argument holds more than blanks
    bool campaignRun = false; // arguments are left once every "/d" is removed
};
CommandLine parseCommandLine(const QStringList& arguments);

// The database path and campaign name of a command-line run: the first argument is the
// database (blanks and all), the others joined by blanks are the campaign name.
struct CampaignRun
{
    enum class Error
    {
        None,
        NeedTwoParameters,
        DatabaseNotFound,
        OtherDatabase, // only the data folder's own velmoran.sto may be named
    };
    Error error = Error::None;
    QString database;
    QString campaignName; // at most 200 characters, not trimmed
    QString message; // the box to show for an error
};
CampaignRun parseCampaignRun(const QStringList& arguments, const QString& dataPath);

// 0 month first, 1 day first, from how the locale reads "1/2/2000"; `current` when it reads
// neither way.
campaigns::DateOrder DetectDateOrder(const QLocale& locale, campaigns::DateOrder current);

// Copies the seed to the database file when the file is missing, by way of a temporary file, so
// a failed copy never leaves a half-written database. False (with the reason) on failure.
[[nodiscard]] bool seedDatabase(const QString& database, const QString& seed, QString* error = nullptr);

enum class BackupResult
{
    Done,
    SourceMissing, // no database: the old backup stays
    Failed,
    Locked, // the database is locked by another program
};
// backup/<file> := a copy of <dataPath>/<file>: written to a temporary file first and renamed
// over the old backup only when complete, so a failure keeps the old copy. Done at once, without
// copying, when the backup is current (backupIsCurrent); a copy made records its stamp.
BackupResult backupDatabase(const QString& dataPath, const QString& fileName, QString* error = nullptr);
QString backupMissingText(const QString& fileName);

// What a database file looked like: device, inode, size, modification and change times, and
// SQLite's file change counter. Empty when that cannot tell whether the content changed: the
// file cannot be read, a -wal or -journal file may hold changes not yet in it, or it was written
// so recently that a write in the same clock tick would leave its times alone.
QByteArray databaseStamp(const QString& path);
// True when backup/<file> is a copy of the database as it is now: the stamp recorded beside the
// backup when it was made names `sourceStamp` (the database's present databaseStamp) and the
// backup file itself.
bool backupIsCurrent(const QString& dataPath, const QString& fileName, const QByteArray& sourceStamp);
// The copy step shared by every backup: VACUUM INTO <backup>.part, renamed over the backup, then
// the stamp (`sourceStamp`, taken before the copy began) written beside it. `opened` runs on the
// open connection before the copy (the start-up's held copies install their gate there).
BackupResult copyDatabase(const QString& dataPath,
                          const QString& fileName,
                          const QByteArray& sourceStamp,
                          QString* error,
                          const std::function<void(db::Connection&)>& opened = {});

// True when an error text says another program holds the database.
bool isLockedError(const QString& error);

// Whether any campaign has a schedule (StartTime > ''); nullopt on a database error.
std::optional<bool> hasScheduledCampaigns(db::Connection& master, QString* error = nullptr);
// The ID of the first campaign with that name; nullopt when there is none or on an error (then
// `error` is set).
std::optional<qint64> findCampaignId(db::Connection& master, const QString& name, QString* error = nullptr);
// True once per master database: DontShowGetStarted is 0 and has just been set to -1. Null
// counts as already shown.
std::optional<bool> takeGettingStartedTurn(db::Connection& master, QString* error = nullptr);

} // namespace startup
