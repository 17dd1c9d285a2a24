/*
 * Fixture for the import tests. SetUp seeds a data folder, opens the master and list databases in
 * a new application state, pins the clock and shortens the import finish delay, and TearDown
 * restores the delay. The helpers write input files into the test home, switch the configured
 * import mode, run SQL on the list database, create lists, and read list rows back from disk.
 */
#include "ImportFixture.h"

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "postvane/data/ListServices.h"
#include "postvane/imports/ImportSession.h"

#include <QFile>

void ImportTest::SetUp()
{
    PostvaneTest::SetUp();
    seedDataFolder();
    AppState& app = newState();
    app.setDataPath(dataPath());
    // services.now always returns fixedNow, so dates the import stamps on rows compare exactly
    // against fixedNowText.
    app.services.now = [] { return fixedNow; };
    QString error;
    // An ASSERT returns from SetUp at once, so a database that fails to open stops the test before
    // any import runs, with the open error printed.
    ASSERT_TRUE(app.masterConnection.open(dataFile(QStringLiteral("velmoran.sto")), &error)) << error.toStdString();
    ASSERT_TRUE(app.listConnection.open(dataFile(QStringLiteral("velmoranlists.sto")), &error)) << error.toStdString();
    imports::ImportSession::finishDelayMs = 1;
}

void ImportTest::TearDown()
{
    // finishDelayMs is static and shared by every run, so it goes back to 2000 ms before the next
    // test starts.
    imports::ImportSession::finishDelayMs = 2000;
    PostvaneTest::TearDown();
}

QString ImportTest::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = home.file(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

void ImportTest::setBulkMode(bool bulk)
{
    // The configuration column holds -1 for bulk mode and 0 otherwise.
    masterSql(QStringLiteral("UPDATE tblConfiguration SET AlternateImportMode = ?"), {bulk ? -1 : 0});
}

void ImportTest::listSql(const QString& sql, const QVariantList& params)
{
    QString error;
    ASSERT_TRUE(db::execute(state->listConnection, sql, params, &error)) << error.toStdString();
}

void ImportTest::makeList(const QString& name)
{
    ASSERT_TRUE(data::CreateNewList(state->listConnection, name));
}

std::vector<QVariantList> ImportTest::rows(const QString& table, const QStringList& columns)
{
    // A separate connection reads the list from the file on disk rather than through the state's
    // list connection.
    db::Connection conn;
    EXPECT_TRUE(conn.open(dataFile(QStringLiteral("velmoranlists.sto"))));
    QStringList quoted;
    // Column and table names are quoted as identifiers before they go into the SQL text.
    for (const QString& column : columns)
        quoted << db::quoteIdent(column);
    db::Statement query(
        conn,
        QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(quoted.join(QLatin1Char(',')), db::quoteIdent(table)));
    std::vector<QVariantList> result;
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < columns.size(); ++i)
            row << query.value(i);
        result.push_back(row);
    }
    // Checked after the loop, because a query that fails part way simply stops yielding rows; this
    // reports why.
    EXPECT_FALSE(query.hasError()) << query.error().toStdString();
    return result;
}

QStringList ImportTest::tables()
{
    return state->listConnection.userTables();
}
