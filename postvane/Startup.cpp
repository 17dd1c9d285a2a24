/*
 * Implements the start steps that need no window: reading the command line, checking a
 * command-line campaign run, seeding missing databases from their templates, backing databases up
 * into backup/, and small queries on the master database. Seeding and backups write a .part file
 * and rename it over the target, so the target is either the old file or a complete new one. A
 * backup is skipped when the stamp file beside it matches the database's present stamp.
 * databaseStamp returns empty whenever it cannot vouch for the file, which forces a copy. The
 * query helpers report database errors through nullopt and an optional QString out-parameter.
 */
#include "postvane/Startup.h"

#include "common/core/Configuration.h"
#include "common/core/DataFolder.h"
#include "common/core/SettingKeys.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace startup {

namespace {

void setError(QString* error, const QString& text)
{
    // A null pointer lets callers ignore the reason.
    if (error)
        *error = text;
}

// Renames over an existing file in one step (rename(2) replaces the target atomically).
bool replaceFile(const QString& from, const QString& to, QString* error)
{
    // The path is passed in the file system's encoding, and errno is read straight after the
    // failing call.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        setError(error,
                 QStringLiteral("Cannot replace %1: %2")
                     .arg(QDir::toNativeSeparators(to), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine c;
    for (const QString& argument : arguments) {
        // Blank arguments are dropped entirely and do not turn off the splash.
        if (argument.trimmed().isEmpty())
            continue;
        // Any non-blank argument, "/d" included, turns off the splash; e.g. {"/d"} gives debug
        // true, splash false, no arguments, and no campaign run.
        c.splash = false;
        // Only an argument of its own: "/d" inside a path or a campaign name is no switch.
        if (argument.trimmed().compare(QLatin1String("/d"), Qt::CaseInsensitive) == 0)
            c.debug = true;
        else
            c.arguments << argument;
    }
    // A campaign run only when something besides "/d" is left; parseCampaignRun then checks its
    // count.
    c.campaignRun = !c.arguments.isEmpty();
    return c;
}

CampaignRun parseCampaignRun(const QStringList& arguments, const QString& dataPath)
{
    CampaignRun run;
    if (arguments.size() < 2) {
        run.error = CampaignRun::Error::NeedTwoParameters;
        run.message = QString::fromLatin1(needTwoParametersText);
        return run;
    }
    run.database = arguments.first();
    // E.g. {"C:\x.sto", "Spring", "Sale"} gives the campaign "Spring Sale", cut to its first 200
    // characters.
    run.campaignName = arguments.mid(1).join(QLatin1Char(' ')).left(200);
    const QFileInfo given(run.database);
    // A directory of that name counts as not found.
    if (!given.exists() || !given.isFile()) {
        run.error = CampaignRun::Error::DatabaseNotFound;
        run.message = QString::fromLatin1(databaseNotFoundText);
        return run;
    }
    // sender reads the campaign from the data folder's own master database, so only that one may
    // be named: another database would start a different campaign under the same ID.
    const QString own = QDir(dataPath).filePath(QString::fromLatin1(masterFile));
    // canonicalFilePath resolves links and "..", so two spellings of the same file match; it is
    // empty for a missing file, so a missing master never matches. `database` stays set even on
    // this error.
    if (given.canonicalFilePath() != QFileInfo(own).canonicalFilePath()) {
        run.error = CampaignRun::Error::OtherDatabase;
        run.message = QString::fromLatin1(otherDatabaseText) + QDir::toNativeSeparators(own);
    }
    return run;
}

campaigns::DateOrder DetectDateOrder(const QLocale& locale, campaigns::DateOrder current)
{
    // The locale's own short date pattern tells which of day and month comes first.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    // E.g. "dd/MM/yyyy" gives day 0 and month 3, so DayFirst; "M/d/yy" gives month 0 and day 2, so
    // MonthFirst.
    const qsizetype day = format.indexOf(QLatin1Char('d'));
    const qsizetype month = format.indexOf(QLatin1Char('M'));
    if (day < 0 || month < 0)
        return current;
    return month < day ? campaigns::DateOrder::MonthFirst : campaigns::DateOrder::DayFirst;
}

bool seedDatabase(const QString& database, const QString& seed, QString* error)
{
    // An existing database file is kept as it is; only a missing one is seeded.
    if (QFileInfo::exists(database))
        return true;
    if (!QFileInfo::exists(seed)) {
        setError(error, QStringLiteral("File not found: %1").arg(QDir::toNativeSeparators(seed)));
        return false;
    }
    const QString temporary = database + QStringLiteral(".part");
    // Clears a .part file left by an interrupted attempt, since QFile::copy does not overwrite an
    // existing target.
    QFile::remove(temporary);
    QFile source(seed);
    if (!source.copy(temporary)) {
        setError(error,
                 QStringLiteral("Cannot copy %1 to %2: %3")
                     .arg(QDir::toNativeSeparators(seed), QDir::toNativeSeparators(database), source.errorString()));
        QFile::remove(temporary);
        return false;
    }
    // Restricted before the rename, so the database never appears under its name with wider
    // rights.
    QFile(temporary).setPermissions(ownerOnlyFile);
    if (!replaceFile(temporary, database, error)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

QString backupMissingText(const QString& fileName)
{
    // Both %1 take the same file name.
    return QStringLiteral("When a backup of %1 was attempted, it was noticed that no %1 exists so the backup will not "
                          "be erased")
        .arg(fileName);
}

bool isLockedError(const QString& error)
{
    // A case-insensitive substring test, e.g. "database is locked" or "database is busy" gives
    // true.
    return error.contains(QStringLiteral("locked"), Qt::CaseInsensitive) ||
           error.contains(QStringLiteral("busy"), Qt::CaseInsensitive);
}

namespace {

QByteArray fileIdentity(const struct stat& st)
{
    // The fields are joined by spaces, with the times as seconds.nanoseconds; a change to any of
    // them changes the bytes.
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' +
           QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

std::optional<struct stat> statFile(const QString& path)
{
    struct stat st;
    // Anything but a regular file, such as a directory, counts as absent.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st;
}

QString stampPath(const QString& backup)
{
    return backup + QStringLiteral(".stamp");
}

// What the stamp beside a backup holds: the database it was copied from and the copy itself.
QByteArray stampText(const QByteArray& sourceStamp, const struct stat& copy)
{
    // The backup's own identity is part of the stamp, so a backup replaced or touched afterwards
    // no longer matches.
    return "database " + sourceStamp + "\nbackup " + fileIdentity(copy) + '\n';
}

} // namespace

QByteArray databaseStamp(const QString& path)
{
    // While either companion file exists, the main file alone may not show the latest content.
    for (const char* companion : {"-wal", "-journal"}) {
        if (QFileInfo::exists(path + QLatin1String(companion)))
            return {};
    }
    const std::optional<struct stat> st = statFile(path);
    if (!st)
        return {};
    // A write within this window might share its timestamp with the next one.
    const qint64 modified = qint64(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1000000;
    // E.g. a file modified 1500 ms ago gets no stamp; one modified 2500 ms ago does.
    if (QDateTime::currentMSecsSinceEpoch() - modified < 2000)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray header = file.read(100);
    // A valid SQLite file starts with a 100-byte header beginning with that text. Bytes 24 to 27,
    // hex-encoded, are appended to the identity.
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3")))
        return {};
    return fileIdentity(*st) + ' ' + header.mid(24, 4).toHex();
}

bool backupIsCurrent(const QString& dataPath, const QString& fileName, const QByteArray& sourceStamp)
{
    const QString backup = QDir(dataPath).filePath(QStringLiteral("backup/") + fileName);
    const std::optional<struct stat> copy = statFile(backup);
    // An empty stamp never counts as current, so a database that cannot be vouched for is always
    // copied.
    if (sourceStamp.isEmpty() || !copy)
        return false;
    QFile stamp(stampPath(backup));
    if (!stamp.open(QIODevice::ReadOnly))
        return false;
    // An exact byte comparison with what copyDatabase wrote for this backup.
    return stamp.readAll() == stampText(sourceStamp, *copy);
}

BackupResult copyDatabase(const QString& dataPath,
                          const QString& fileName,
                          const QByteArray& sourceStamp,
                          QString* error,
                          const std::function<void(db::Connection&)>& opened)
{
    const QDir data(dataPath);
    const QString source = data.filePath(fileName);
    const QString target = data.filePath(QStringLiteral("backup/") + fileName);
    const QString temporary = target + QStringLiteral(".part");
    // Clears a .part file left by an interrupted copy.
    QFile::remove(temporary);

    QString why;
    db::Connection conn;
    bool ok = conn.open(source, &why, db::Connection::OpenMode::Existing);
    // The hook sees the open connection before the copy starts; StartupBackups installs its
    // progress handler here.
    if (ok && opened)
        opened(conn);
    ok = ok && conn.backupTo(temporary, &why);
    // Closed before the rename, whether the copy worked or not.
    conn.close();
    // The copy holds the same subscribers as the database: owner-only before it takes its name.
    if (ok && !QFile::setPermissions(temporary, ownerOnlyFile)) {
        why = QStringLiteral("Cannot make %1 readable by its owner only").arg(QDir::toNativeSeparators(temporary));
        ok = false;
    }
    if (ok)
        ok = replaceFile(temporary, target, &why);
    // On any failure the old backup and its stamp are left as they were.
    if (!ok) {
        QFile::remove(temporary);
        setError(error, QStringLiteral("The backup of %1 failed: %2").arg(fileName, why));
        // Locked versus Failed is decided from the reason's text alone.
        return isLockedError(why) ? BackupResult::Locked : BackupResult::Failed;
    }

    // The stamp names the database as it was before the copy began, so a change made meanwhile
    // makes the next start copy again. A stamp that cannot be written only costs that copy.
    const std::optional<struct stat> copy = statFile(target);
    QSaveFile stamp(stampPath(target));
    // An empty sourceStamp writes no stamp and removes any earlier one, so the next start copies
    // again.
    if (sourceStamp.isEmpty() || !copy || !stamp.open(QIODevice::WriteOnly) ||
        stamp.write(stampText(sourceStamp, *copy)) < 0 || !stamp.commit())
        QFile::remove(stampPath(target));
    // Done even when no stamp could be written; the backup itself is complete.
    return BackupResult::Done;
}

BackupResult backupDatabase(const QString& dataPath, const QString& fileName, QString* error)
{
    const QString source = QDir(dataPath).filePath(fileName);
    // Checked first, so a missing database leaves the old backup untouched.
    if (!QFileInfo::exists(source)) {
        setError(error, QStringLiteral("File not found: %1").arg(QDir::toNativeSeparators(source)));
        return BackupResult::SourceMissing;
    }
    // Taken before the copy, as the stamp recorded afterwards must describe the database as the
    // copy began.
    const QByteArray stamp = databaseStamp(source);
    if (backupIsCurrent(dataPath, fileName, stamp))
        return BackupResult::Done;
    return copyDatabase(dataPath, fileName, stamp, error);
}

std::optional<bool> hasScheduledCampaigns(db::Connection& master, QString* error)
{
    // `> ''` is true for any non-empty text and false for empty text and for NULL.
    db::Statement query(master, QStringLiteral("select CampaignID from tblCampaigns where StartTime > '' limit 1"));
    const bool found = query.next();
    // The error is checked after next(), so a failed step is not read as "no schedule".
    if (query.hasError()) {
        setError(error, query.error());
        return std::nullopt;
    }
    return found;
}

std::optional<qint64> findCampaignId(db::Connection& master, const QString& name, QString* error)
{
    db::Statement query(master,
                        QStringLiteral("select CampaignID from tblCampaigns where CampaignName = ? "
                                       "order by CampaignID limit 1"));
    query.bind(1, name);
    if (query.next())
        return query.integer(0);
    // No row and no error gives nullopt with `error` untouched; callers tell the two cases apart
    // by its emptiness.
    if (query.hasError())
        setError(error, query.error());
    return std::nullopt;
}

std::optional<bool> takeGettingStartedTurn(db::Connection& master, QString* error)
{
    const std::optional<core::Configuration> configuration =
        core::Configuration::read(master, error, QStringLiteral("tblConfiguration has no row."));
    if (!configuration)
        return std::nullopt;
    const QString column = core::column::dontShowGetStarted;
    // E.g. -1 or 1 gives false. 0 is written as -1 and gives true, so the next start sees -1 and
    // gives false.
    if (configuration->isNull(column) || configuration->number(column) != 0)
        return false;
    // A failed write gives nullopt rather than true, so the guide is not shown without its setting
    // saved.
    if (!core::writeConfiguration(master, {{column, qint64(-1)}}, error))
        return std::nullopt;
    return true;
}

} // namespace startup
