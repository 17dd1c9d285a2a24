/*
 * Tests the start-up helpers: command-line parsing, campaign-run checks, date order from the
 * locale, seeding databases from a template, and database backups. The DatabaseFiles fixture gives
 * each test a data folder with a backup subfolder. Its helpers write and read raw bytes, and build
 * a one-row database whose marker text tells copies apart. The backup tests check several things:
 * a failed copy leaves the old backup and no .part file, unchanged databases are not copied again,
 * and copies held by StartupBackups keep the database as it was at hold time and are finished by
 * finish().
 */
#include "FileTimes.h"
#include "platform/db/Statement.h"
#include "postvane/Startup.h"
#include "postvane/StartupBackups.h"
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using startup::CampaignRun;

// A lone "/d" or "/D" argument, even padded with blanks, is the debug switch wherever it sits.
// Blank-only arguments vanish, and any other leftover arguments turn the splash off and make a
// campaign run.
TEST(CommandLine, debugSwitchSplashAndCampaignRun)
{
    struct Case
    {
        QStringList arguments;
        bool debug;
        bool splash;
        QStringList left; // the arguments of a campaign run
    };
    // Worked case: {"db.sto", "Spring", "/d"} gives debug true, splash false and leftovers
    // {"db.sto", "Spring"}. With no leftovers the splash stays on unless the switch is given.
    const Case cases[] = {
        {{}, false, true, {}},
        {{"   "}, false, true, {}},
        {{"/d"}, true, false, {}},
        {{" /D "}, true, false, {}},
        {{"db.sto", "Spring"}, false, false, {"db.sto", "Spring"}},
        {{"db.sto", "Spring", "/d"}, true, false, {"db.sto", "Spring"}},
        {{"/D", "db.sto", "Spring"}, true, false, {"db.sto", "Spring"}},
        // "/d" inside an argument is part of it, not the switch.
        {{"/data/velmoran.sto", "Sale /d"}, false, false, {"/data/velmoran.sto", "Sale /d"}},
        {{"/dx"}, false, false, {"/dx"}},
        {{"oneword"}, false, false, {"oneword"}},
    };
    for (const Case& c : cases) {
        // Joining with '|' keeps blanks visible, so a failing case shows exactly which arguments
        // it had.
        SCOPED_TRACE(c.arguments.join('|').toStdString());
        const startup::CommandLine parsed = startup::parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.debug, c.debug);
        EXPECT_EQ(parsed.splash, c.splash);
        EXPECT_EQ(parsed.arguments, c.left);
        // A campaign run is expected exactly when leftover arguments remain.
        EXPECT_EQ(parsed.campaignRun, !c.left.isEmpty());
    }
}

TEST(CommandLine, campaignRunTakesTheDatabaseAsOneArgumentAndOnlyTheDataFoldersOwn)
{
    TestHome home;
    // A data folder whose path holds blanks.
    const QString data = home.file(QStringLiteral("my data/Post vane"));
    QDir().mkpath(data);
    const QString own = data + QStringLiteral("/velmoran.sto");
    const QString other = home.file(QStringLiteral("other.sto"));
    // Empty files are enough here: the parser is expected to accept them without reading any
    // content.
    for (const QString& file : {own, other}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // A single argument cannot name both a database and a campaign.
    CampaignRun run = startup::parseCampaignRun({QStringLiteral("oneword")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::NeedTwoParameters);
    EXPECT_EQ(run.message, QString::fromLatin1(startup::needTwoParametersText));

    run = startup::parseCampaignRun({QStringLiteral("/nowhere/velmoran.sto"), QStringLiteral("Spring")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::DatabaseNotFound);
    EXPECT_EQ(run.message, QStringLiteral("Error in command line: Database not found."));

    // An existing database outside the data folder is rejected with its own error, apart from a
    // missing one.
    run = startup::parseCampaignRun({other, QStringLiteral("Spring")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::OtherDatabase);

    // The pieces after the database are joined with one blank, so "Spring's" and "Sale" become
    // "Spring's Sale".
    run = startup::parseCampaignRun({own, QStringLiteral("Spring's"), QStringLiteral("Sale")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::None);
    EXPECT_EQ(run.database, own);
    EXPECT_EQ(run.campaignName, QStringLiteral("Spring's Sale"));

    // Blanks inside a single piece are kept as given, not collapsed.
    run = startup::parseCampaignRun({own, QStringLiteral("Spring's  Sale")}, data);
    EXPECT_EQ(run.campaignName, QStringLiteral("Spring's  Sale"));

    // A 300-character name is cut to 200 characters.
    run = startup::parseCampaignRun({own, QString(300, QLatin1Char('x'))}, data);
    EXPECT_EQ(run.campaignName.size(), 200);
}

// Each call passes a fallback that differs from the expected order, so every pass shows the locale
// decided, not the fallback.
TEST(DateOrder, followsTheLocalesShortDate)
{
    using campaigns::DateOrder;
    EXPECT_EQ(startup::DetectDateOrder(QLocale(QLocale::English, QLocale::UnitedStates), DateOrder::DayFirst),
              DateOrder::MonthFirst);
    EXPECT_EQ(startup::DetectDateOrder(QLocale(QLocale::English, QLocale::UnitedKingdom), DateOrder::MonthFirst),
              DateOrder::DayFirst);
    EXPECT_EQ(startup::DetectDateOrder(QLocale(QLocale::German, QLocale::Germany), DateOrder::MonthFirst),
              DateOrder::DayFirst);
}

class DatabaseFiles : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        data = home.file(QStringLiteral("data"));
        // The backup tests expect copies under data/backup, so the subfolder must exist before any
        // of them runs.
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/backup")));
    }
    void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray read(const QString& path)
    {
        QFile f(path);
        // A missing or unreadable file reads as empty bytes, so content comparisons fail rather
        // than stop the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The table t holds one row whose text is the marker; marker() reads it back to tell which
    // database a copy came from.
    void makeDatabase(const QString& path, const QString& marker)
    {
        db::Connection conn;
        ASSERT_TRUE(conn.open(path, nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(conn.exec(QStringLiteral("create table t (v text)")));
        ASSERT_TRUE(db::execute(conn, QStringLiteral("insert into t values (?)"), {marker}));
    }
    // A backup is read without switching it to WAL, so it stays as its copy left it.
    QString marker(const QString& path)
    {
        db::Connection conn;
        // A backup is recognised only by "/backup/" in its path; every other path is opened as an
        // existing database.
        const bool backup = path.contains(QStringLiteral("/backup/"));
        if (!conn.open(path, nullptr, backup ? db::Connection::OpenMode::ReadOnly : db::Connection::OpenMode::Existing))
            return {};
        return db::scalar(conn, QStringLiteral("select v from t")).toString();
    }
    QString data;
};

// seedDatabase copies the template only when the target is absent. A missing template returns
// false, names the template in the error, and leaves neither the target nor a *.part file behind.
TEST_F(DatabaseFiles, seedIsCopiedOnlyWhenTheDatabaseIsMissing)
{
    const QString seed = home.file(QStringLiteral("velmoran.tem"));
    const QString target = data + QStringLiteral("/velmoran.sto");
    write(seed, "seed");
    ASSERT_TRUE(startup::seedDatabase(target, seed));
    EXPECT_EQ(read(target), QByteArray("seed"));
    // Overwriting the target with "mine" lets the second seed show that an existing database is
    // left alone.
    write(target, "mine");
    ASSERT_TRUE(startup::seedDatabase(target, seed));
    EXPECT_EQ(read(target), QByteArray("mine"));

    QString error;
    const QString other = data + QStringLiteral("/velmoranlists.sto");
    EXPECT_FALSE(startup::seedDatabase(other, home.file(QStringLiteral("missing.tem")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.tem")));
    EXPECT_FALSE(QFile::exists(other));
    // No *.part file may remain in the data folder after the failed copy.
    EXPECT_TRUE(QDir(data).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

// The template is made readable by others, so the check shows the seeded file and its backup get
// 0600 whatever mode the template had.
TEST_F(DatabaseFiles, seededDatabasesAndBackupsAreForTheOwnerOnly)
{
    const QString seed = home.file(QStringLiteral("velmoran.tem"));
    makeDatabase(seed, QStringLiteral("seed"));
    ASSERT_TRUE(QFile::setPermissions(seed, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    ASSERT_TRUE(startup::seedDatabase(data + QStringLiteral("/velmoran.sto"), seed));
    ASSERT_EQ(startup::backupDatabase(data, QStringLiteral("velmoran.sto")), startup::BackupResult::Done);
    for (const char* file : {"velmoran.sto", "backup/velmoran.sto"}) {
        SCOPED_TRACE(file);
        struct stat st;
        // stat gives the raw mode bits; masking with 0777 leaves only the permission part to
        // compare with 0600.
        ASSERT_EQ(::stat(QFile::encodeName(data + QLatin1Char('/') + QLatin1String(file)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A successful backup overwrites yesterday's copy. A source that is not a database fails, keeps
// the old copy byte for byte, leaves the source unchanged and leaves no .part file.
TEST_F(DatabaseFiles, backupReplacesTheOldCopyAndKeepsItWhenTheCopyFails)
{
    const QString master = data + QStringLiteral("/velmoran.sto");
    const QString backup = data + QStringLiteral("/backup/velmoran.sto");
    makeDatabase(master, QStringLiteral("today"));
    makeDatabase(backup, QStringLiteral("yesterday"));
    ASSERT_EQ(startup::backupDatabase(data, QStringLiteral("velmoran.sto")), startup::BackupResult::Done);
    EXPECT_EQ(marker(backup), QStringLiteral("today"));

    // A file that is no database: the backup fails and yesterday's copy stays as it was.
    QFile::remove(master);
    QFile::remove(master + QStringLiteral("-wal"));
    QFile::remove(master + QStringLiteral("-shm"));
    // The replacement is 4096 'x' bytes and no database, so opening it for the copy fails.
    write(master, QByteArray(4096, 'x'));
    const QByteArray before = read(backup);
    QString error;
    EXPECT_EQ(startup::backupDatabase(data, QStringLiteral("velmoran.sto"), &error), startup::BackupResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(read(backup), before);
    EXPECT_EQ(read(master), QByteArray(4096, 'x'));
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral(".part")));

    // A missing source is reported as SourceMissing rather than Failed, and its text says the
    // existing backup will not be erased.
    EXPECT_EQ(startup::backupDatabase(data, QStringLiteral("velmoranlists.sto")), startup::BackupResult::SourceMissing);
    EXPECT_EQ(startup::backupMissingText(QStringLiteral("velmoranlists.sto")),
              QStringLiteral("When a backup of velmoranlists.sto was attempted, it was noticed that no "
                             "velmoranlists.sto exists so the backup will not be erased"));
}

// Each step makes a change and then backs up. A different inode on the backup afterwards shows
// that a fresh copy replaced it, and the same inode shows the copy was skipped.
TEST_F(DatabaseFiles, backupCopiesOnlyADatabaseThatChangedSinceItsLastBackup)
{
    const QString master = data + QStringLiteral("/velmoran.sto");
    const QString backup = data + QStringLiteral("/backup/velmoran.sto");
    makeDatabase(master, QStringLiteral("one"));
    ASSERT_TRUE(age(master, 300));
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool copied;
    };
    const Step steps[] = {
        {"first backup", [] {}, true},
        {"nothing changed", [] {}, false},
        {"a row written",
         [&] {
             db::Connection conn;
             ASSERT_TRUE(conn.open(master));
             ASSERT_TRUE(conn.exec(QStringLiteral("update t set v = 'two'")));
             conn.close();
             ASSERT_TRUE(age(master, 200));
         },
         true},
        {"nothing changed", [] {}, false},
        {"the backup replaced by hand", [&] { write(backup, read(backup)); }, true},
        {"the stamp lost", [&] { QFile::remove(backup + QStringLiteral(".stamp")); }, true},
        {"a -wal file may hold changes", [&] { write(master + QStringLiteral("-wal"), {}); }, true},
        {"the -wal file gone: no stamp was written", [&] { QFile::remove(master + QStringLiteral("-wal")); }, true},
        {"nothing changed", [] {}, false},
        {"written a moment ago", [&] { ASSERT_TRUE(age(master, 0)); }, true},
    };
    for (const Step& step : steps) {
        step.change();
        // The inode is taken before the run so the check below can tell replacement from a skipped
        // copy.
        const ino_t before = inode(backup);
        ASSERT_EQ(startup::backupDatabase(data, QStringLiteral("velmoran.sto")), startup::BackupResult::Done)
            << step.what;
        EXPECT_EQ(inode(backup) != before, step.copied) << step.what;
        // Whether copied or skipped, the backup must end up holding the master's current marker.
        EXPECT_EQ(marker(backup), marker(master)) << step.what;
    }
}

// hold() fixes the database as the start found it. Writes made afterwards do not reach the copy,
// and the backup file changes only when run() does the copy.
TEST_F(DatabaseFiles, heldBackupCopiesTheDatabaseAsTheStartFoundIt)
{
    const QString master = data + QStringLiteral("/velmoran.sto");
    const QString backup = data + QStringLiteral("/backup/velmoran.sto");
    makeDatabase(master, QStringLiteral("as found"));
    makeDatabase(backup, QStringLiteral("yesterday"));
    QObject window;
    QStringList reports;
    {
        startup::StartupBackups backups;
        ASSERT_EQ(backups.hold(data, QStringLiteral("velmoran.sto")), startup::BackupResult::Done);
        // The start goes on writing while the copy is held; the copy does not see it.
        db::Connection conn;
        ASSERT_TRUE(conn.open(master));
        ASSERT_TRUE(conn.exec(QStringLiteral("update t set v = 'upgraded'")));
        // Until run() the backup still holds yesterday's copy: hold() alone has not written it.
        EXPECT_EQ(marker(backup), QStringLiteral("yesterday"));

        // run() takes a parent object and a callback for the result and error text; wait() blocks
        // until the copy is done.
        backups.run(&window, [&](startup::BackupResult, const QString& error) { reports << error; });
        backups.wait();
        EXPECT_EQ(marker(backup), QStringLiteral("as found"));
        EXPECT_EQ(marker(master), QStringLiteral("upgraded"));
    }
    // Events are processed after the StartupBackups is gone so any queued report would arrive;
    // none is expected on success.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.isEmpty());

    // One that cannot be read fails at once, as before, and the old copy stays.
    write(master + QStringLiteral("x"), QByteArray(4096, 'x'));
    QFile::remove(master);
    QFile::remove(master + QStringLiteral("-wal"));
    QFile::remove(master + QStringLiteral("-shm"));
    QFile::rename(master + QStringLiteral("x"), master);
    const QByteArray before = read(backup);
    startup::StartupBackups backups;
    QString error;
    // An unreadable database fails already in hold(), with an error that names the file, and no
    // copy is started.
    EXPECT_EQ(backups.hold(data, QStringLiteral("velmoran.sto"), &error), startup::BackupResult::Failed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("The backup of velmoran.sto failed: Cannot open the database")))
        << error.toStdString();
    EXPECT_EQ(read(backup), before);
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral(".part")));
}

// Two held copies are finished by finish(), both when run() was never called and when it was. In
// each case both backups hold their sources' markers, no .part files remain and no report reaches
// the callback.
TEST_F(DatabaseFiles, copiesHeldOrRunningWhenTheProgramEndsAreFinishedNotLeftHalfDone)
{
    const QString master = data + QStringLiteral("/velmoran.sto");
    const QString lists = data + QStringLiteral("/velmoranlists.sto");
    makeDatabase(master, QStringLiteral("master"));
    makeDatabase(lists, QStringLiteral("lists"));
    // With ranFirst false the program ends before run(); with true the copies are already running
    // when finish() is called.
    for (const bool ranFirst : {false, true}) {
        // Old backups are removed so each pass proves that its own finish() wrote them.
        QFile::remove(data + QStringLiteral("/backup/velmoran.sto"));
        QFile::remove(data + QStringLiteral("/backup/velmoranlists.sto"));
        QObject window;
        int reports = 0;
        startup::StartupBackups backups;
        ASSERT_EQ(backups.hold(data, QStringLiteral("velmoran.sto")), startup::BackupResult::Done);
        ASSERT_EQ(backups.hold(data, QStringLiteral("velmoranlists.sto")), startup::BackupResult::Done);
        if (ranFirst)
            backups.run(&window, [&](startup::BackupResult, const QString&) { ++reports; });
        backups.finish(); // the program ends, with or without its window having come up
        QCoreApplication::processEvents();
        EXPECT_EQ(marker(data + QStringLiteral("/backup/velmoran.sto")), QStringLiteral("master")) << ranFirst;
        EXPECT_EQ(marker(data + QStringLiteral("/backup/velmoranlists.sto")), QStringLiteral("lists")) << ranFirst;
        EXPECT_TRUE(QDir(data + QStringLiteral("/backup")).entryList({QStringLiteral("*.part")}).isEmpty());
        // Even after processing events, the callback given to run() has not been called.
        EXPECT_EQ(reports, 0);
    }
}
