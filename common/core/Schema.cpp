/*
 * Holds the column lists of every fixed table and of a mailing-list table as constant arrays, and
 * builds SQL from them. Each Column and Table carries the upgrade step that introduced it, so the
 * same arrays serve a new file, which gets everything, and an older file, which gains what has a
 * later step. createSql turns a column span into a CREATE TABLE with quoted names. The create and
 * rename functions pass their statement lists through runInTransaction so each batch commits
 * together. findTable searches only masters and listsFixed; mailing-list tables are built from
 * listTableColumns under any name.
 */
#include "common/core/Schema.h"

#include "common/core/Version.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <array>

namespace schema {

namespace {

// The database's own words for the types the tables use (see the SQLite rules of the design).
constexpr const char* counter = "INTEGER PRIMARY KEY AUTOINCREMENT"; // IDs are never reused
constexpr const char* longType = "INTEGER";
// Arithmetic on Null gives Null in SQL, so a counter raised with "+ 1" needs the default 0 to keep
// counting.
constexpr const char* tally = "INTEGER DEFAULT 0"; // counters are raised in SQL, so never Null
constexpr const char* yesNo = "INTEGER NOT NULL DEFAULT 0"; // 0 or -1
constexpr const char* doubleType = "REAL";
constexpr const char* currency = "NUMERIC";
constexpr const char* memo = "TEXT COLLATE NOCASE";
constexpr const char* dateTime = "DATETIME"; // 'YYYY-MM-DD HH:MM:SS' text in local time
// When a row gives no value, the database fills in the local time of the insert, in the same text
// form as dateTime.
constexpr const char* addedDate = "DATETIME DEFAULT (datetime('now','localtime'))";

// The columns of the single settings row. The third value is the upgrade step, so a file made
// before step 7 lacks the Text1Label to EnableGlobalUnsubscribe group until the upgrade adds them.
constexpr Column configurationColumns[] = {
    {"SMTPServer", "TEXT(255) COLLATE NOCASE", 0},
    {"SMTPUsername", "TEXT(255) COLLATE NOCASE", 0},
    // Passwords hold the protected form, which is longer than the password itself.
    {"SMTPPassword", "TEXT(255) COLLATE NOCASE", 0},
    {"ReturnPathAddress", "TEXT(255) COLLATE NOCASE", 0},
    {"EnableBouncedEmail", yesNo, 0},
    {"EnableUnsubscribeEmail", yesNo, 0},
    {"ReturnPathPOPServer", "TEXT(255) COLLATE NOCASE", 0},
    {"ReturnPathPOPUsername", "TEXT(255) COLLATE NOCASE", 0},
    {"ReturnPathPOPPassword", "TEXT(255) COLLATE NOCASE", 0},
    {"POPCycleMinutes", longType, 0},
    {"DNSServer", "TEXT(255) COLLATE NOCASE", 0},
    {"DefaultSMTPServer", "TEXT(255) COLLATE NOCASE", 0},
    {"MailSendingMode", "TEXT(50) COLLATE NOCASE", 0},
    {"DontShowGetStarted", yesNo, 0},
    {"TotalMessageCount", tally, 0},
    {"DatabaseVersion", doubleType, 1},
    {"DefaultTemplate", "TEXT(200) COLLATE NOCASE", 5},
    {"Text1Label", "TEXT(50) COLLATE NOCASE", 7},
    {"Text2Label", "TEXT(50) COLLATE NOCASE", 7},
    {"Text3Label", "TEXT(50) COLLATE NOCASE", 7},
    {"Numeric1Label", "TEXT(50) COLLATE NOCASE", 7},
    {"Numeric2Label", "TEXT(50) COLLATE NOCASE", 7},
    {"Numeric3Label", "TEXT(50) COLLATE NOCASE", 7},
    {"EnableSMTPSSL", yesNo, 7},
    {"EnablePOPSSL", yesNo, 7},
    {"LastListSortKey", longType, 7},
    {"LastListSortDirection", longType, 7},
    {"LastListGroupKey", longType, 7},
    {"LastListGroupDirection", longType, 7},
    {"EnableGlobalUnsubscribe", yesNo, 7},
    {"ResponseIMAPFolder", "TEXT(50) COLLATE NOCASE", 9},
    {"ResponseServerType", "TEXT(10) COLLATE NOCASE", 9},
    {"SMTPConnectionCycle", longType, 9},
    {"HELOName", "TEXT(100) COLLATE NOCASE", 9},
    {"PVID", longType, 11},
    {"EnableListbriarUnsubscribe", yesNo, 12},
    {"AlternateImportMode", yesNo, 12},
};

// Steps never fall down this list, so a new file's column order matches an older file's after
// ALTER TABLE ADD COLUMN appends the later columns at the end.
constexpr Column campaignColumns[] = {
    {"CampaignID", counter, 0},
    {"CampaignName", "TEXT(200) COLLATE NOCASE", 0},
    {"ListName", "TEXT(255) COLLATE NOCASE", 0},
    {"FromAddress", "TEXT(255) COLLATE NOCASE", 0},
    {"FromName", "TEXT(255) COLLATE NOCASE", 0},
    {"ReplyToAddress", "TEXT(255) COLLATE NOCASE", 0},
    {"Subject", "TEXT(255) COLLATE NOCASE", 0},
    {"AttachmentFileName", "TEXT(255) COLLATE NOCASE", 0},
    {"PlainTextOnly", yesNo, 0},
    {"HTMLMessage", memo, 0},
    {"PlainTextMessage", memo, 0},
    {"CompletionStatusEmailAddress", "TEXT(255) COLLATE NOCASE", 0},
    {"ChainToCampaignID", tally, 0},
    {"StartDate", "TEXT(50) COLLATE NOCASE", 0},
    {"StartTime", "TEXT(50) COLLATE NOCASE", 0},
    {"RepeatEvery", tally, 0},
    {"RepeatInterval", "TEXT(50) COLLATE NOCASE", 0},
    {"EnableSchedule", yesNo, 0},
    {"LastRunOn", dateTime, 0},
    {"LastRunEndDateTime", dateTime, 0},
    {"MessageCount", tally, 0},
    {"SuccessCount", tally, 0},
    {"FailedCount", tally, 0},
    {"BounceCount", tally, 0},
    {"BounceCountTotal", tally, 0},
    {"UnsubscribeCount", tally, 0},
    {"UnsubscribeCountTotal", tally, 0},
    {"SubscribeCount", tally, 0},
    {"SubscribeCountTotal", tally, 0},
    {"ClickThruCount1", tally, 0},
    {"ClickThruCount2", tally, 0},
    {"ClickThruCount3", tally, 0},
    {"ClickThruCount4", tally, 0},
    {"ClickThruCount5", tally, 0},
    {"ClickThruCount6", tally, 0},
    {"ClickThruCount7", tally, 0},
    {"ClickThruCount8", tally, 0},
    {"ClickThruCount9", tally, 0},
    {"ClickThruCount10", tally, 0},
    {"ClickThruCountTotal1", tally, 0},
    {"ClickThruCountTotal2", tally, 0},
    {"ClickThruCountTotal3", tally, 0},
    {"ClickThruCountTotal4", tally, 0},
    {"ClickThruCountTotal5", tally, 0},
    {"ClickThruCountTotal6", tally, 0},
    {"ClickThruCountTotal7", tally, 0},
    {"ClickThruCountTotal8", tally, 0},
    {"ClickThruCountTotal9", tally, 0},
    {"ClickThruCountTotal10", tally, 0},
    {"UID", "TEXT(50) COLLATE NOCASE", 0},
    {"EnableLogFiles", yesNo, 0},
    {"DisableWYSIWYG", yesNo, 3},
    {"MessagesPerHour", tally, 5},
    {"MessageHeadSection", memo, 7},
    {"UseFilesForMessageBodies", yesNo, 7},
    {"HTMLMessageFile", "TEXT(255) COLLATE NOCASE", 7},
    {"PlainTextMessageFile", "TEXT(255) COLLATE NOCASE", 7},
    {"BackgroundNoRepeat", yesNo, 9},
    {"IncludeFriendlyName", yesNo, 9},
    {"UseMultipleLists", yesNo, 13},
    {"CharacterSet", "TEXT(20) COLLATE NOCASE", 14},
};

// The step-0 columns plus GlobalFilterID, which step 13 adds at the same step that creates
// tblGlobalFilters.
constexpr Column filterColumns[] = {
    {"FilterID", counter, 0},
    {"CampaignID", longType, 0},
    {"FilterSelection", longType, 0},
    {"FilterCriteria", longType, 0},
    {"FilterValue1", "TEXT(255) COLLATE NOCASE", 0},
    {"FilterValue2", "TEXT(255) COLLATE NOCASE", 0},
    {"FilterValue3", "TEXT(255) COLLATE NOCASE", 0},
    {"GlobalFilterID", longType, 13},
};

// Every column carries step 13, the same as the table's entry in masters, because the whole table
// is created at that step.
constexpr Column globalFilterColumns[] = {
    {"GlobalFilterID", counter, 13},
    {"GlobalFilterName", "TEXT(100) COLLATE NOCASE", 13},
    {"GlobalFilter", memo, 13},
};

// Every column carries step 14, matching the table's own step in masters.
constexpr Column multipleListColumns[] = {
    {"MultipleListID", counter, 14},
    {"CampaignID", longType, 14},
    {"ListName", "TEXT(255) COLLATE NOCASE", 14},
};

constexpr Column deDupeColumns[] = {
    {"TheCount", longType, 0},
    {"EmailAddress", "TEXT(255) COLLATE NOCASE", 0},
};

constexpr Column listManagementColumns[] = {
    {"ListID", counter, 4},
    {"ListName", "TEXT(255) COLLATE NOCASE", 4},
    {"ListbriarUsername", "TEXT(100) COLLATE NOCASE", 4},
    // The width bounds the password as typed; SQLite keeps the longer protected form whole.
    {"ListbriarPassword", "TEXT(20) COLLATE NOCASE", 4},
    {"ListbriarAutomaticCheck", yesNo, 4},
};

// Used by every mailing-list table, TemplateList and Global Bounces included. Unlike the other
// arrays, step-2 columns sit between step-0 ones, so a new table's column order differs from the
// order in which an older table gains them.
constexpr Column listTableColumns[] = {
    {"ID", counter, 0},
    {"EmailAddress", "TEXT(100) COLLATE NOCASE", 0},
    {"FirstName", "TEXT(50) COLLATE NOCASE", 0},
    {"LastName", "TEXT(50) COLLATE NOCASE", 0},
    {"Title", "TEXT(30) COLLATE NOCASE", 2},
    {"Occupation", "TEXT(100) COLLATE NOCASE", 2},
    {"Company", "TEXT(100) COLLATE NOCASE", 0},
    {"PhoneNumber", "TEXT(30) COLLATE NOCASE", 0},
    {"FaxNumber", "TEXT(30) COLLATE NOCASE", 0},
    {"MobileNumber", "TEXT(30) COLLATE NOCASE", 0},
    {"AddressLine1", "TEXT(100) COLLATE NOCASE", 0},
    {"AddressLine2", "TEXT(100) COLLATE NOCASE", 0},
    {"City", "TEXT(30) COLLATE NOCASE", 0},
    {"State", "TEXT(20) COLLATE NOCASE", 0},
    {"ZipCode", "TEXT(15) COLLATE NOCASE", 0},
    {"Country", "TEXT(50) COLLATE NOCASE", 0},
    {"CCEmailAddress", "TEXT(100) COLLATE NOCASE", 0},
    {"Currency", currency, 2},
    {"Numeric1", doubleType, 2},
    {"Numeric2", doubleType, 2},
    {"Numeric3", doubleType, 2},
    {"Text1", "TEXT(255) COLLATE NOCASE", 2},
    {"Text2", "TEXT(255) COLLATE NOCASE", 2},
    {"Text3", "TEXT(255) COLLATE NOCASE", 2},
    {"LastEmailDate", dateTime, 0},
    {"AddedDate", addedDate, 0},
    {"BounceDate", dateTime, 0},
    {"UnsubscribeDate", dateTime, 0},
};
// Holds this array to the 28 columns the header promises for listColumns(). Adding a list column
// means changing both.
static_assert(std::size(listTableColumns) == 28);

// The third value is the step that creates the table. createMasterSchema still makes all five on a
// new file, whatever their step.
const std::array<Table, 5> masters = {{
    {"tblConfiguration", configurationColumns, 0},
    {"tblCampaigns", campaignColumns, 0},
    {"tblFilters", filterColumns, 0},
    {"tblGlobalFilters", globalFilterColumns, 13},
    {"tblMultipleLists", multipleListColumns, 14},
}};

// tblListManagement arrives at step 4. The per-list tables are not listed here; they come from
// createListTableSql.
const std::array<Table, 2> listsFixed = {{
    {"tblDeDupe", deDupeColumns, 0},
    {"tblListManagement", listManagementColumns, 4},
}};

// Only the name is quoted. The type text is pasted as written, so it brings its own constraints,
// default and collation.
QString columnDefinition(const Column& column)
{
    return db::quoteIdent(QString::fromUtf8(column.name)) + QLatin1Char(' ') + QString::fromUtf8(column.type);
}

// Columns keep their array order, each definition joined by a comma and a space, and the table
// name is quoted the same way as the column names.
QString createSql(const QString& name, std::span<const Column> columns)
{
    QStringList definitions;
    for (const Column& column : columns)
        definitions << columnDefinition(column);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(db::quoteIdent(name), definitions.join(QStringLiteral(", ")));
}

// Stops at the first statement that fails, leaving its message in error. Later statements are not
// run.
bool runAll(db::Connection& conn, const QStringList& statements, QString* error)
{
    for (const QString& sql : statements) {
        if (!db::execute(conn, sql, {}, error))
            return false;
    }
    return true;
}

// Runs the statements in one transaction: all of them or none.
bool runInTransaction(db::Connection& conn, const QStringList& statements, QString* error)
{
    db::Transaction txn(conn);
    // If the transaction could not begin, its own error is reported and no statement runs.
    if (!txn.isActive()) {
        if (error)
            *error = txn.error();
        return false;
    }
    // The commit is reached only when every statement succeeded. On a failure the function returns
    // false without committing.
    return runAll(conn, statements, error) && txn.commit(error);
}

} // namespace

std::span<const Table> masterTables()
{
    return masters;
}

std::span<const Table> listsFixedTables()
{
    return listsFixed;
}

// Compares exact, case-sensitive names, masters first. A mailing-list table's name is never found
// here, because only the fixed tables are listed.
const Table* findTable(const QString& name)
{
    for (const Table& table : masters) {
        if (name == QLatin1String(table.name))
            return &table;
    }
    for (const Table& table : listsFixed) {
        if (name == QLatin1String(table.name))
            return &table;
    }
    return nullptr;
}

// Returns nullptr both for an unknown table and for an unknown column of a known table. Column
// names compare case-sensitively.
const Column* findColumn(const QString& table, const QString& column)
{
    const Table* found = findTable(table);
    if (!found)
        return nullptr;
    for (const Column& candidate : found->columns) {
        if (column == QLatin1String(candidate.name))
            return &candidate;
    }
    return nullptr;
}

QString createTableSql(const Table& table)
{
    return createSql(QString::fromUtf8(table.name), table.columns);
}

// Uses the same definition text as CREATE TABLE, so an added column gets the same type, default
// and collation it has in a new file.
QString addColumnSql(const QString& table, const Column& column)
{
    return QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(db::quoteIdent(table), columnDefinition(column));
}

std::span<const Column> listColumns()
{
    return listTableColumns;
}

QStringList listColumnNames()
{
    QStringList names;
    for (const Column& column : listTableColumns)
        names << QString::fromUtf8(column.name);
    return names;
}

// The list name is appended unchanged: list Customers gives IX_TEST_Customers. Quoting is done
// where the name is used.
QString listIndexName(const QString& list)
{
    return QStringLiteral("IX_TEST_") + list;
}

QStringList createListTableSql(const QString& list)
{
    // The index on EmailAddress follows the table in the same statement list, so a caller running
    // them in one transaction gets both or neither.
    return {createSql(list, listTableColumns),
            QStringLiteral("CREATE INDEX %1 ON %2 (EmailAddress)")
                .arg(db::quoteIdent(listIndexName(list)), db::quoteIdent(list))};
}

bool createListTable(db::Connection& lists, const QString& list, QString* error)
{
    return runInTransaction(lists, createListTableSql(list), error);
}

bool renameListTable(db::Connection& lists, const QString& from, const QString& to, QString* error)
{
    // SQLite keeps an index's name when its table is renamed, so the old index is dropped and a
    // new one is built under the new name. Otherwise a new list created under the old name would
    // clash on IX_TEST_<old>. IF EXISTS and IF NOT EXISTS let this run when the index is already
    // missing or already present.
    return runInTransaction(
        lists,
        {QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(db::quoteIdent(from), db::quoteIdent(to)),
         QStringLiteral("DROP INDEX IF EXISTS %1").arg(db::quoteIdent(listIndexName(from))),
         QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (EmailAddress)")
             .arg(db::quoteIdent(listIndexName(to)), db::quoteIdent(to))},
        error);
}

// Takes every master table whatever its step, since a new file needs them all.
bool createMasterSchema(db::Connection& master, QString* error)
{
    QStringList statements;
    for (const Table& table : masters)
        statements << createTableSql(table);
    return runInTransaction(master, statements, error);
}

// DatabaseVersion is bound as a parameter rather than pasted into the text, so the double goes in
// without any text formatting. POPCycleMinutes starts at 5 and the response settings at INBOX and
// POP3.
bool insertConfigurationRow(db::Connection& master, QString* error)
{
    // Text settings start as empty text (the Run command tests an empty SMTPServer); the yes/no
    // and counter columns take their defaults.
    return db::execute(master,
                       QStringLiteral("INSERT INTO tblConfiguration (SMTPServer, SMTPUsername, SMTPPassword, "
                                      "ReturnPathAddress, ReturnPathPOPServer, ReturnPathPOPUsername, "
                                      "ReturnPathPOPPassword, POPCycleMinutes, DNSServer, DefaultSMTPServer, "
                                      "MailSendingMode, DatabaseVersion, ResponseIMAPFolder, ResponseServerType, "
                                      "SMTPConnectionCycle, LastListSortKey, LastListSortDirection, "
                                      "LastListGroupKey, LastListGroupDirection) "
                                      "VALUES ('', '', '', '', '', '', '', 5, '', '', '', ?, 'INBOX', 'POP3', "
                                      "0, 0, 0, 0, 0)"),
                       {databaseVersion()},
                       error);
}

// The fixed tables come first, then TemplateList and Global Bounces, each built like any other
// list table with its index, all in one transaction.
bool createListsSchema(db::Connection& lists, QString* error)
{
    QStringList statements;
    for (const Table& table : listsFixed)
        statements << createTableSql(table);
    for (const char* list : {templateListTable, globalBouncesTable})
        statements << createListTableSql(QString::fromUtf8(list));
    return runInTransaction(lists, statements, error);
}

// For example, major 6, minor 15 and revision 3 give 6 * 1000 + 15 = 6015, and so the text 6015.3.
QString databaseVersionText(int major, int minor, int revision)
{
    return QStringLiteral("%1.%2").arg(major * 1000 + minor).arg(revision);
}

QString databaseVersionText()
{
    return databaseVersionText(version::major, version::minor, version::revision);
}

double databaseVersion()
{
    return databaseVersionText().toDouble();
}

} // namespace schema
