/*
 * Tests UpdateDatabase, the upgrade run over the master and lists databases. Each test starts from
 * files either copied from the program folder's seeds, as startup does, or built by fixed SQL that
 * recreates an older layout, optionally followed by SQL that stores a version or an installation
 * number. The Upgrade fixture keeps each message as title and text and only the text of forced
 * traces, and snapshot serialises the catalogue plus the settings, campaign and Members rows so
 * that a second run can be shown to change nothing.
 */
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "postvane/data/UpdateDatabase.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace {

// Files as a version before the upgrade steps left them: the base columns only, a list with the
// short phone and fax columns and no custom columns, no "Global Bounces", no tblListManagement.
constexpr const char* oldMaster = R"(
CREATE TABLE tblConfiguration (SMTPServer TEXT(255) COLLATE NOCASE, SMTPUsername TEXT(255) COLLATE NOCASE,
  SMTPPassword TEXT(255) COLLATE NOCASE, ReturnPathAddress TEXT(255) COLLATE NOCASE,
  EnableBouncedEmail INTEGER NOT NULL DEFAULT 0, EnableUnsubscribeEmail INTEGER NOT NULL DEFAULT 0,
  ReturnPathPOPServer TEXT(255) COLLATE NOCASE, ReturnPathPOPUsername TEXT(255) COLLATE NOCASE,
  ReturnPathPOPPassword TEXT(255) COLLATE NOCASE, POPCycleMinutes INTEGER, DNSServer TEXT(255) COLLATE NOCASE,
  DefaultSMTPServer TEXT(255) COLLATE NOCASE, MailSendingMode TEXT(50) COLLATE NOCASE,
  DontShowGetStarted INTEGER NOT NULL DEFAULT 0, TotalMessageCount INTEGER DEFAULT 0);
INSERT INTO tblConfiguration (SMTPServer) VALUES ('mail.example');
CREATE TABLE tblCampaigns (CampaignID INTEGER PRIMARY KEY AUTOINCREMENT, CampaignName TEXT(200) COLLATE NOCASE,
  StartDate TEXT(50) COLLATE NOCASE, StartTime TEXT(50) COLLATE NOCASE, EnableSchedule INTEGER NOT NULL DEFAULT 0);
INSERT INTO tblCampaigns (CampaignName, StartDate, StartTime, EnableSchedule) VALUES ('Spring', '3/1/2004', '10:00', -1);
CREATE TABLE tblFilters (FilterID INTEGER PRIMARY KEY AUTOINCREMENT, CampaignID INTEGER, FilterSelection INTEGER,
  FilterCriteria INTEGER, FilterValue1 TEXT(255) COLLATE NOCASE, FilterValue2 TEXT(255) COLLATE NOCASE,
  FilterValue3 TEXT(255) COLLATE NOCASE);
)";

// Row 5 is inserted and then deleted so the AUTOINCREMENT counter stands at 5 while the highest ID
// left is 2; row 2 has an empty phone, not NULL. TemplateList starts with only ID and
// EmailAddress.
constexpr const char* oldLists = R"(
CREATE TABLE Members (ID INTEGER PRIMARY KEY AUTOINCREMENT, EmailAddress TEXT(100) COLLATE NOCASE,
  FirstName TEXT(50) COLLATE NOCASE, LastName TEXT(50) COLLATE NOCASE, Company TEXT(100) COLLATE NOCASE,
  PhoneNumber TEXT(20) COLLATE NOCASE, FaxNumber TEXT(20) COLLATE NOCASE, LastEmailDate DATETIME,
  AddedDate DATETIME, BounceDate DATETIME, UnsubscribeDate DATETIME);
CREATE INDEX "IX_TEST_Members" ON Members (EmailAddress);
INSERT INTO Members (ID, EmailAddress, PhoneNumber) VALUES (1, 'a@x.example', '555-0100'), (2, 'b@x.example', ''),
  (5, 'c@x.example', NULL);
DELETE FROM Members WHERE ID = 5;
CREATE TABLE tblDeDupe (TheCount INTEGER, EmailAddress TEXT(255) COLLATE NOCASE);
CREATE TABLE TemplateList (ID INTEGER PRIMARY KEY AUTOINCREMENT, EmailAddress TEXT(100) COLLATE NOCASE);
)";

using Columns = std::vector<std::pair<QString, QString>>;

Columns columnsOf(db::Connection& conn, const QString& table)
{
    Columns columns;
    db::Statement query(conn, "SELECT name, type FROM pragma_table_info(?)");
    query.bind(1, table);
    while (query.next())
        columns.emplace_back(query.text(0), query.text(1));
    return columns;
}

// Everything a second run could change: the catalogue and the settings and campaign rows.
QString snapshot(db::Connection& conn)
{
    QStringList lines;
    db::Statement catalogue(conn, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    while (catalogue.next())
        lines << catalogue.text(0) + "|" + catalogue.text(1) + "|" + catalogue.text(2);
    // Master has no Members and lists has no settings or campaigns, so absent tables are skipped
    // and one function serves either file.
    for (const char* table : {"tblConfiguration", "tblCampaigns", "Members"}) {
        if (!conn.tableExists(table))
            continue;
        db::Statement rows(conn, QStringLiteral("SELECT * FROM %1").arg(table));
        while (rows.next()) {
            QStringList values;
            for (int i = 0; i < rows.columnCount(); ++i)
                values << rows.value(i).toString();
            lines << values.join("|");
        }
    }
    return lines.join("\n");
}

class Upgrade : public HomeTest
{
protected:
    struct Shown
    {
        QString title;
        QString text;
    };

    // The icon is dropped and unforced traces are discarded, so traced holds just the text of
    // forced ones; busy and rebindGrid are not set.
    data::Feedback feedback()
    {
        data::Feedback f;
        f.message = [this](const QString& title, const QString& text, data::MessageIcon) {
            shown.push_back({title, text});
        };
        f.trace = [this](const QString& text, bool force) {
            if (force)
                traced << text;
        };
        return f;
    }

    // Separate folders let looped cases start from new files. versionSql runs on master after the
    // old schema, to add and fill DatabaseVersion or PVID.
    void openOld(const QString& folder, const QString& versionSql = {})
    {
        ASSERT_TRUE(QDir().mkpath(home.file(folder)));
        ASSERT_TRUE(master.open(home.file(folder + "/velmoran.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(lists.open(home.file(folder + "/velmoranlists.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(master.exec(oldMaster, &error)) << error.toStdString();
        ASSERT_TRUE(lists.exec(oldLists, &error)) << error.toStdString();
        if (!versionSql.isEmpty()) {
            ASSERT_TRUE(master.exec(versionSql, &error)) << error.toStdString();
        }
    }

    // The startup's seeding: copies of the program folder's seeds.
    void openFromSeeds()
    {
        const QString program = QStringLiteral(PV_PROGRAM_DIR);
        // The seeds are copied rather than opened in place, so the upgrade can't alter them;
        // QFile::copy fails if the target already exists.
        ASSERT_TRUE(QFile::copy(program + "/velmoran.tem", home.file("velmoran.sto")));
        ASSERT_TRUE(QFile::copy(program + "/velmoranlists.tem", home.file("velmoranlists.sto")));
        ASSERT_TRUE(master.open(home.file("velmoran.sto"), &error)) << error.toStdString();
        ASSERT_TRUE(lists.open(home.file("velmoranlists.sto"), &error)) << error.toStdString();
    }

    db::Connection master;
    db::Connection lists;
    QString error;
    std::vector<Shown> shown;
    QStringList traced;
};

} // namespace

TEST_F(Upgrade, freshDataFolderGetsBothDatabasesWithTheFullSchema)
{
    openFromSeeds();
    // Plain single files that any SQLite tool opens: not left in WAL mode.
    for (const char* seed : {"/velmoran.tem", "/velmoranlists.tem"}) {
        QFile file(QStringLiteral(PV_PROGRAM_DIR) + seed);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(20);
        // The first 16 bytes are SQLite's magic string and byte 18 is the write version, 1 for
        // rollback journal and 2 for WAL; with no -wal file beside the seed this shows the seeds
        // are not in WAL mode.
        EXPECT_TRUE(header.startsWith(QByteArray("SQLite format 3\0", 16))) << seed;
        EXPECT_EQ(header.at(18), 1) << seed;
        EXPECT_FALSE(QFile::exists(file.fileName() + "-wal")) << seed;
    }
    for (const schema::Table& table : schema::masterTables())
        EXPECT_EQ(master.columns(table.name).size(), table.columns.size()) << table.name;
    const QStringList layout = schema::listColumnNames();
    // One layout of 28 columns serves both "Global Bounces" and TemplateList.
    EXPECT_EQ(layout.size(), 28);
    EXPECT_EQ(lists.columns("Global Bounces"), layout);
    EXPECT_EQ(lists.columns("TemplateList"), layout);
    EXPECT_EQ(lists.columns("tblDeDupe"), (QStringList{"TheCount", "EmailAddress"}));
    EXPECT_EQ(lists.columns("tblListManagement"),
              (QStringList{"ListID", "ListName", "ListbriarUsername", "ListbriarPassword", "ListbriarAutomaticCheck"}));
    EXPECT_EQ(db::scalar(master, "SELECT COUNT(*) FROM tblConfiguration").toInt(), 1);
    // The seed already holds the DatabaseVersion that upgrading old files stores further down.
    EXPECT_DOUBLE_EQ(db::scalar(master, "SELECT DatabaseVersion FROM tblConfiguration").toDouble(), 5002.207);

    // The upgrade finds nothing to add, shows nothing and only gives the installation its number.
    const QString listsBefore = snapshot(lists);
    // A fixed time makes the installation number predictable, and PVID is compared with
    // InstallationNumber for that same time.
    ASSERT_TRUE(data::UpdateDatabase(master, lists, feedback(), QDateTime(QDate(2026, 12, 14), QTime(12, 0))));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(traced.isEmpty());
    EXPECT_EQ(snapshot(lists), listsBefore);
    EXPECT_EQ(db::scalar(master, "SELECT PVID FROM tblConfiguration").toLongLong(),
              data::InstallationNumber(QDateTime(QDate(2026, 12, 14), QTime(12, 0))));
}

TEST_F(Upgrade, olderFilesGetWhatTheyLackAndASecondRunChangesNothing)
{
    openOld("old");
    ASSERT_TRUE(data::UpdateDatabase(master, lists, feedback()));
    EXPECT_TRUE(traced.isEmpty()) << traced.join("\n").toStdString();

    // The settings, filter and new tables end as the seed's.
    db::Connection seed;
    ASSERT_TRUE(
        seed.open(QStringLiteral(PV_PROGRAM_DIR) + "/velmoran.tem", &error, db::Connection::OpenMode::ReadOnly));
    // Besides names, declared types and their order must match the seed's for each of these
    // tables.
    for (const char* table : {"tblConfiguration", "tblFilters", "tblGlobalFilters", "tblMultipleLists"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(columnsOf(master, table), columnsOf(seed, table));
    }
    QStringList added;
    // Index 1 of masterTables() stands for tblCampaigns here. Columns with step above zero come
    // from upgrade steps and must follow the old table's five base columns in schema order.
    for (const schema::Column& column : schema::masterTables()[1].columns) {
        if (column.step > 0)
            added << column.name;
    }
    EXPECT_EQ(master.columns("tblCampaigns").mid(5), added);
    EXPECT_EQ(lists.columns("tblListManagement").size(), 5);

    // Every list table, TemplateList included, gets the later columns; phone and fax widen.
    for (const char* table : {"Members", "TemplateList"}) {
        SCOPED_TRACE(table);
        for (const char* column :
             {"Title", "Occupation", "Currency", "Numeric1", "Numeric2", "Numeric3", "Text1", "Text2", "Text3"})
            EXPECT_TRUE(lists.columns(table).contains(column)) << column;
        EXPECT_EQ(lists.columnSize(table, "Title"), 10);
    }
    // Phone and fax were TEXT(20) in the old file and must now report 30.
    EXPECT_EQ(lists.columnSize("Members", "PhoneNumber"), 30);
    EXPECT_EQ(lists.columnSize("Members", "FaxNumber"), 30);
    // Widening rebuilds Members but keeps its rows: 1 keeps 555-0100, 2 keeps its empty string,
    // which would print "-" had it become NULL, and the deleted row 5 stays gone.
    EXPECT_EQ(
        db::scalar(lists, "SELECT group_concat(ID || ':' || ifnull(PhoneNumber, '-'), ',') FROM Members").toString(),
        QString("1:555-0100,2:"));
    // The old index survives the rebuild.
    EXPECT_EQ(db::scalar(lists, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'IX_TEST_Members'").toInt(), 1);
    // Row 5 was deleted in the old file and the highest ID is 2, so getting 6 shows the rebuild
    // kept the AUTOINCREMENT counter.
    ASSERT_TRUE(lists.exec("INSERT INTO Members (EmailAddress) VALUES ('d@x.example')"));
    EXPECT_EQ(lists.lastInsertId(), 6); // IDs are never reused, not even after the rebuild

    // "Global Bounces" is made with the full layout, its index and the AddedDate default.
    EXPECT_EQ(lists.columns("Global Bounces"), schema::listColumnNames());
    EXPECT_EQ(db::scalar(lists, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'IX_TEST_Global Bounces'").toInt(), 1);
    ASSERT_TRUE(lists.exec("INSERT INTO \"Global Bounces\" (EmailAddress) VALUES ('x@y.example')"));
    // Only EmailAddress was inserted, so a non-NULL AddedDate must come from the column default.
    EXPECT_FALSE(db::scalar(lists, "SELECT AddedDate FROM \"Global Bounces\"").isNull());

    EXPECT_DOUBLE_EQ(db::scalar(master, "SELECT DatabaseVersion FROM tblConfiguration").toDouble(), 5002.207);
    const qint64 installation = db::scalar(master, "SELECT PVID FROM tblConfiguration").toLongLong();
    // Old files had no PVID; with no time passed to the upgrade, the test checks only that a
    // positive number was written.
    EXPECT_GT(installation, 0);

    const QString masterBefore = snapshot(master);
    const QString listsBefore = snapshot(lists);
    shown.clear();
    // InstallationNumber differs from one day to the next, as the values in
    // installationNumberIsWrittenOnce show, so an unchanged master snapshot, which includes PVID,
    // proves it is written only once. Nothing is shown either.
    ASSERT_TRUE(data::UpdateDatabase(master, lists, feedback(), QDateTime::currentDateTime().addDays(3)));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(snapshot(master), masterBefore);
    EXPECT_EQ(snapshot(lists), listsBefore);
}

TEST_F(Upgrade, schedulesAreResetWithTheMessageOnlyBeforeVersionThree)
{
    // Versions missing, NULL, 0 and 2999.5 lead to the reset and 3000 does not, so the reset
    // applies when the version is absent or below 3000. The old campaign row has StartTime 10:00
    // and EnableSchedule -1, which the reset replaces with empty strings and 0.
    struct VersionCase
    {
        const char* name;
        const char* sql;
        bool reset;
    };
    // clang-format off
    constexpr VersionCase cases[] = {
        {"no version column", "", true},
        {"Null", "ALTER TABLE tblConfiguration ADD COLUMN DatabaseVersion REAL", true},
        {"0", "ALTER TABLE tblConfiguration ADD COLUMN DatabaseVersion REAL; UPDATE tblConfiguration SET DatabaseVersion = " "0", true},
        {"2999.5", "ALTER TABLE tblConfiguration ADD COLUMN DatabaseVersion REAL; UPDATE tblConfiguration SET DatabaseVersion = " "2999.5", true},
        {"3000", "ALTER TABLE tblConfiguration ADD COLUMN DatabaseVersion REAL; UPDATE tblConfiguration SET DatabaseVersion = " "3000", false},
    };
    // clang-format on
    int folder = 0;
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        // ++folder gives each case its own folder, 1 to 5, so no case reuses another's files.
        openOld(QString::number(++folder), c.sql);
        ASSERT_TRUE(data::UpdateDatabase(master, lists, feedback()));
        db::Statement row(master, "SELECT StartTime, StartDate, EnableSchedule FROM tblCampaigns");
        ASSERT_TRUE(row.next());
        if (c.reset) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, "Schedules");
            EXPECT_EQ(shown[0].text,
                      "Upgrading database files to version 3.  Scheduled campaigns will need to be reset.");
            EXPECT_EQ(row.text(0), "");
            EXPECT_FALSE(row.isNull(0));
            EXPECT_EQ(row.text(1), "");
            EXPECT_EQ(row.integer(2), 0);
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(row.text(0), "10:00");
            EXPECT_EQ(row.integer(2), -1);
        }
        // Once stored, the version stops the reset.
        shown.clear();
        // The first run stores the current version, so even the cases with no column or NULL now
        // skip the reset.
        ASSERT_TRUE(data::UpdateDatabase(master, lists, feedback()));
        EXPECT_TRUE(shown.empty());
    }
}

TEST_F(Upgrade, installationNumberIsWrittenOnce)
{
    // PVID is added and filled by versionSql before the upgrade runs.
    openOld("q", "ALTER TABLE tblConfiguration ADD COLUMN PVID INTEGER; UPDATE tblConfiguration SET PVID = 12345");
    ASSERT_TRUE(data::UpdateDatabase(master, lists, feedback()));
    EXPECT_EQ(db::scalar(master, "SELECT PVID FROM tblConfiguration").toLongLong(), 12345);

    // Midnight on 2004-01-14 gives 0, noon 50000 and the next midnight 100000, so these points fit
    // 100000 per day counted from that first midnight, including fractions of a day.
    EXPECT_EQ(data::InstallationNumber(QDateTime(QDate(2004, 1, 14), QTime(0, 0))), 0);
    EXPECT_EQ(data::InstallationNumber(QDateTime(QDate(2004, 1, 14), QTime(12, 0))), 50000);
    EXPECT_EQ(data::InstallationNumber(QDateTime(QDate(2004, 1, 15), QTime(0, 0))), 100000);
}

TEST_F(Upgrade, missingSettingsRowEndsTheUpgradeWithItsTraceLine)
{
    openOld("e");
    // With the settings row deleted, UpdateDatabase returns false and traces only the forced line
    // "Error updating database".
    ASSERT_TRUE(master.exec("DELETE FROM tblConfiguration"));
    EXPECT_FALSE(data::UpdateDatabase(master, lists, feedback()));
    EXPECT_EQ(traced, QStringList{"Error updating database"});
    // The steps before the failure stay done.
    EXPECT_TRUE(master.columns("tblConfiguration").contains("DatabaseVersion"));
    // Global Bounces is still missing, so its creation comes after the step that fails.
    EXPECT_FALSE(lists.tableExists("Global Bounces"));
}
