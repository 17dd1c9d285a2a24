#include "platform/db/Statement.h"
#include "postvane/Startup.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using startup::CampaignRun;

TEST(CommandLine, debugSwitchSplashAndCampaignRun)
{
    struct Case
    {
        QStringList arguments;
        bool debug;
        bool splash;
        QStringList left; // the arguments of a campaign run
    };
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
        SCOPED_TRACE(c.arguments.join('|').toStdString());
        const startup::CommandLine parsed = startup::parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.debug, c.debug);
        EXPECT_EQ(parsed.splash, c.splash);
        EXPECT_EQ(parsed.arguments, c.left);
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
    for (const QString& file : {own, other}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    CampaignRun run = startup::parseCampaignRun({QStringLiteral("oneword")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::NeedTwoParameters);
    EXPECT_EQ(run.message, QString::fromLatin1(startup::needTwoParametersText));

    run = startup::parseCampaignRun({QStringLiteral("/nowhere/velmoran.sto"), QStringLiteral("Spring")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::DatabaseNotFound);
    EXPECT_EQ(run.message, QStringLiteral("Error in command line: Database not found."));

    run = startup::parseCampaignRun({other, QStringLiteral("Spring")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::OtherDatabase);

    run = startup::parseCampaignRun({own, QStringLiteral("Spring's"), QStringLiteral("Sale")}, data);
    EXPECT_EQ(run.error, CampaignRun::Error::None);
    EXPECT_EQ(run.database, own);
    EXPECT_EQ(run.campaignName, QStringLiteral("Spring's Sale"));

    run = startup::parseCampaignRun({own, QStringLiteral("Spring's  Sale")}, data);
    EXPECT_EQ(run.campaignName, QStringLiteral("Spring's  Sale"));

    run = startup::parseCampaignRun({own, QString(300, QLatin1Char('x'))}, data);
    EXPECT_EQ(run.campaignName.size(), 200);
}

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
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void makeDatabase(const QString& path, const QString& marker)
    {
        db::Connection conn;
        ASSERT_TRUE(conn.open(path, nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(conn.exec(QStringLiteral("create table t (v text)")));
        ASSERT_TRUE(db::execute(conn, QStringLiteral("insert into t values (?)"), {marker}));
    }
    QString marker(const QString& path)
    {
        db::Connection conn;
        if (!conn.open(path))
            return {};
        return db::scalar(conn, QStringLiteral("select v from t")).toString();
    }
    QString data;
};

TEST_F(DatabaseFiles, seedIsCopiedOnlyWhenTheDatabaseIsMissing)
{
    const QString seed = home.file(QStringLiteral("velmoran.tem"));
    const QString target = data + QStringLiteral("/velmoran.sto");
    write(seed, "seed");
    ASSERT_TRUE(startup::seedDatabase(target, seed));
    EXPECT_EQ(read(target), QByteArray("seed"));
    write(target, "mine");
    ASSERT_TRUE(startup::seedDatabase(target, seed));
    EXPECT_EQ(read(target), QByteArray("mine"));

    QString error;
    const QString other = data + QStringLiteral("/velmoranlists.sto");
    EXPECT_FALSE(startup::seedDatabase(other, home.file(QStringLiteral("missing.tem")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.tem")));
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_TRUE(QDir(data).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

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
    write(master, QByteArray(4096, 'x'));
    const QByteArray before = read(backup);
    QString error;
    EXPECT_EQ(startup::backupDatabase(data, QStringLiteral("velmoran.sto"), &error), startup::BackupResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(read(backup), before);
    EXPECT_EQ(read(master), QByteArray(4096, 'x'));
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral(".part")));

    EXPECT_EQ(startup::backupDatabase(data, QStringLiteral("velmoranlists.sto")), startup::BackupResult::SourceMissing);
    EXPECT_EQ(startup::backupMissingText(QStringLiteral("velmoranlists.sto")),
              QStringLiteral("When a backup of velmoranlists.sto was attempted, it was noticed that no "
                             "velmoranlists.sto exists so the backup will not be erased"));
}
