/*
 * Builds a fresh data folder for each test under the test home, copying the two seed databases
 * from the program folder and opening `master` and `lists` on the copies. The folder is built in
 * SetUp and the connections are closed in TearDown. Helpers insert rows, change configuration,
 * read single values back and split log files into lines. They check each statement with a gtest
 * assertion that prints the database error text. Every helper except logLines goes through the two
 * open connections, so it needs a folder made first.
 */
#include "SenderFixture.h"

#include "common/core/DataFolder.h"
#include "common/core/Schema.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QDir>
#include <QFile>

void SenderData::SetUp()
{
    HomeTest::SetUp();
    SetProgramFolder(QStringLiteral(PV_PROGRAM_DIR));
    // Placing the data folder inside the test home gives each test its own databases and
    // sub-folders.
    makeDataFolder(home.file("data"));
}

void SenderData::TearDown()
{
    master.close();
    lists.close();
    SetDebugMode(false);
}

void SenderData::makeDataFolder(const QString& folder)
{
    // Closing both connections first lets a test call this again for another folder, reopening
    // them on that folder's copies.
    master.close();
    lists.close();
    dataPath = folder;
    for (const char* sub : {"temporary", "debug", "content", "logs", "www/images"})
        ASSERT_TRUE(QDir().mkpath(folder + '/' + sub));
    const QString program = QStringLiteral(PV_PROGRAM_DIR);
    // QFile::copy refuses to overwrite an existing file, so a folder can be made from the seeds
    // only once.
    ASSERT_TRUE(QFile::copy(program + "/velmoran.tem", folder + "/velmoran.sto"));
    ASSERT_TRUE(QFile::copy(program + "/velmoranlists.tem", folder + "/velmoranlists.sto"));
    // Owner read and write are set so the copies can be changed even when the seed files are
    // read-only.
    QFile::setPermissions(folder + "/velmoran.sto", QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(folder + "/velmoranlists.sto", QFile::ReadOwner | QFile::WriteOwner);
    QString error;
    ASSERT_TRUE(master.open(folder + "/velmoran.sto", &error)) << error.toStdString();
    ASSERT_TRUE(lists.open(folder + "/velmoranlists.sto", &error)) << error.toStdString();
    // The data path is set only after both databases have opened.
    SetDataPath(folder);
}

void SenderData::addList(const QString& name)
{
    QString error;
    // The ASSERT ends only this helper on failure; the test itself goes on unless it checks
    // HasFatalFailure.
    ASSERT_TRUE(schema::createListTable(lists, name, &error)) << error.toStdString();
}

static qint64 insertRow(db::Connection& conn, const QString& table, const QVariantMap& values)
{
    QStringList names;
    QStringList marks;
    QVariantList params;
    // QVariantMap iterates in key order, so columns, placeholders and bound values stay in step,
    // sorted by column name.
    for (auto it = values.begin(); it != values.end(); ++it) {
        names << db::quoteIdent(it.key());
        marks << "?";
        params << it.value();
    }
    QString error;
    const bool ok = db::execute(conn,
                                "insert into " + db::quoteIdent(table) + " (" + names.join(',') + ") values (" +
                                    marks.join(',') + ")",
                                params,
                                &error);
    // EXPECT is used because a function that returns a value cannot hold ASSERT; the last insert
    // id is returned even when the insert failed.
    EXPECT_TRUE(ok) << error.toStdString();
    return conn.lastInsertId();
}

qint64 SenderData::addRecipient(const QString& list, const QVariantMap& values)
{
    return insertRow(lists, list, values);
}

qint64 SenderData::addCampaign(const QVariantMap& values)
{
    return insertRow(master, "tblCampaigns", values);
}

void SenderData::setConfiguration(const QVariantMap& values)
{
    // Each key is its own update with no where clause, so it sets that column in every row of
    // tblConfiguration.
    for (auto it = values.begin(); it != values.end(); ++it) {
        QString error;
        ASSERT_TRUE(
            db::execute(master, "update tblConfiguration set " + db::quoteIdent(it.key()) + "=?", {it.value()}, &error))
            << error.toStdString();
    }
}

QVariant SenderData::campaignValue(qint64 id, const QString& column)
{
    return db::scalar(master, "select " + db::quoteIdent(column) + " from tblCampaigns where CampaignID=?", {id});
}

QVariant SenderData::recipientValue(const QString& list, qint64 id, const QString& column)
{
    return db::scalar(
        lists, "select " + db::quoteIdent(column) + " from " + db::quoteIdent(list) + " where ID=?", {id});
}

QStringList SenderData::logLines(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    // One trailing CR LF is dropped so that a log ending in a line end gives no empty last entry;
    // a missing file gives an empty list.
    if (text.endsWith("\r\n"))
        text.chop(2);
    return text.split("\r\n");
}

void SenderData::exec(db::Connection& conn, const QString& sql, const QVariantList& params)
{
    QString error;
    // EXPECT lets the test go on after a failed statement.
    EXPECT_TRUE(db::execute(conn, sql, params, &error)) << error.toStdString();
}
