#pragma once

#include <QString>
#include <QStringList>

#include <span>

namespace db {
class Connection;
}

// The one definition of both databases: velmoran.sto (master) and velmoranlists.sto (lists).
// The seeds are generated from it and the start-up upgrade adds from it what older files lack.
namespace schema {

// A column as SQLite declares it. `step` is the upgrade step that adds the column to files made
// before it existed; 0 for the columns every file has had.
struct Column
{
    const char* name;
    const char* type;
    int step;
};

struct Table
{
    const char* name;
    std::span<const Column> columns;
    int step; // the upgrade step that creates the table; 0 when every file has it
};

inline constexpr const char* configurationTable = "tblConfiguration";
inline constexpr const char* campaignsTable = "tblCampaigns";
inline constexpr const char* filtersTable = "tblFilters";
inline constexpr const char* globalFiltersTable = "tblGlobalFilters";
inline constexpr const char* multipleListsTable = "tblMultipleLists";
inline constexpr const char* deDupeTable = "tblDeDupe";
inline constexpr const char* listManagementTable = "tblListManagement";
inline constexpr const char* templateListTable = "TemplateList";
inline constexpr const char* globalBouncesTable = "Global Bounces";

inline constexpr const char* masterFileName = "velmoran.sto";
inline constexpr const char* listsFileName = "velmoranlists.sto";
inline constexpr const char* masterSeedName = "velmoran.tem";
inline constexpr const char* listsSeedName = "velmoranlists.tem";

// tblConfiguration, tblCampaigns, tblFilters, tblGlobalFilters, tblMultipleLists.
std::span<const Table> masterTables();
// tblDeDupe and tblListManagement (the list tables follow listColumns()).
std::span<const Table> listsFixedTables();
// A table of either list above by exact name; nullptr when none.
const Table* findTable(const QString& name);
// The column of a table above; nullptr when none.
const Column* findColumn(const QString& table, const QString& column);

// "CREATE TABLE ..." with every column of the table in its defined order.
QString createTableSql(const Table& table);
// "ALTER TABLE ... ADD COLUMN ..." for one column of a table.
QString addColumnSql(const QString& table, const Column& column);

// The 28 columns of a mailing-list table, in their defined order.
std::span<const Column> listColumns();
QStringList listColumnNames();
// Index names are per database in SQLite, so each list's address index carries its name.
QString listIndexName(const QString& list);
// The statements that make a mailing-list table: the table, then its address index.
QStringList createListTableSql(const QString& list);
// Makes a mailing-list table and its index in one transaction: all of it or nothing.
[[nodiscard]] bool createListTable(db::Connection& lists, const QString& list, QString* error = nullptr);
// Renames a list table and its index together, so the old name is free for a new list.
[[nodiscard]] bool
renameListTable(db::Connection& lists, const QString& from, const QString& to, QString* error = nullptr);

// Every table of the master database, on an empty file.
[[nodiscard]] bool createMasterSchema(db::Connection& master, QString* error = nullptr);
// The settings row a new master database starts with (DatabaseVersion = databaseVersion()).
[[nodiscard]] bool insertConfigurationRow(db::Connection& master, QString* error = nullptr);
// Every table of the lists database on an empty file: tblDeDupe, tblListManagement, TemplateList
// and "Global Bounces".
[[nodiscard]] bool createListsSchema(db::Connection& lists, QString* error = nullptr);

// The program version as stored in DatabaseVersion: major * 1000 + minor, a point, revision
// ("5002.207"), always with a point whatever the locale.
QString databaseVersionText(int major, int minor, int revision);
QString databaseVersionText();
double databaseVersion();

} // namespace schema
