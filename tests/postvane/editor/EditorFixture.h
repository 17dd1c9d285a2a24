/*
 * Builds, for each editor test, a data folder in the test home with a master database and a lists
 * database created from the schema. It fills the list table People with six rows and adds one
 * campaign named Spring on that list, which becomes current in the shared AppState. Helpers run
 * SQL on the master database, add further campaigns and read single columns of a campaign row.
 * TearDown drops the state before it clears the data path.
 */
#pragma once

#include "common/core/DataFolder.h"
#include "common/core/Schema.h"
#include "platform/db/Statement.h"
#include "postvane/AppState.h"
#include "support/TestHome.h"

#include <QDir>
#include <QVariantList>

#include <memory>

// A data folder with both databases made from the schema, one list "People" with a few rows and
// one campaign, and the program state the editor's windows share.
class EditorTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // Both folders must exist before the state is built, and content files are saved into
        // data/content.
        ASSERT_TRUE(QDir().mkpath(home.file("data/content")));
        ASSERT_TRUE(QDir().mkpath(home.file("program")));
        AppServices services;
        services.programFolder = home.file("program");
        services.webEngine = false;
        state = std::make_unique<AppState>(std::move(services));
        state->setDataPath(home.file("data"));
        QString error;
        // Both databases are opened in Create mode, so their files are made new in the test home.
        ASSERT_TRUE(
            state->masterConnection.open(home.file("data/velmoran.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(
            state->listConnection.open(home.file("data/velmoranlists.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createMasterSchema(master(), &error)) << error.toStdString();
        ASSERT_TRUE(schema::insertConfigurationRow(master(), &error)) << error.toStdString();
        ASSERT_TRUE(schema::createListsSchema(lists(), &error)) << error.toStdString();
        ASSERT_TRUE(schema::createListTable(lists(), "People", &error)) << error.toStdString();
        // The rows cover cases later tests rely on: a NULL company, NULL dates and NULL numbers
        // (row 4), doubled quotes in an address and a company (row 3), added dates relative to now
        // (rows 2 to 4), and rows 5 and 6 marked unsubscribed and bounced.
        ASSERT_TRUE(lists().exec(
            "INSERT INTO People (ID, EmailAddress, FirstName, LastName, Company, AddedDate, LastEmailDate, Numeric1,"
            " Currency) VALUES"
            " (1, 'ann@x.example', 'Ann', 'Smith', 'Acme', '2020-01-10 10:00:00', '2020-03-31 12:00:00', 5, 10),"
            " (2, 'bob@y.example', 'Bob', 'Jones', NULL, datetime('now','localtime','-10 days'),"
            "  '2020-03-30 23:00:00', 15, 2),"
            " (3, 'o''neil@z.example', 'Owen', 'O''Neil', 'Big \"Co\"', datetime('now','localtime','-40 days'),"
            "  '2020-04-01 00:00:00', -2.5, 0),"
            " (4, 'jo@w.example', 'Jo', 'Johnson', NULL, datetime('now','localtime'), NULL, NULL, NULL),"
            " (5, 'gone@x.example', 'Gil', 'Smith', 'Acme', '2020-01-10 10:00:00', NULL, 5, 10),"
            " (6, 'bounced@x.example', 'Bea', 'Smith', 'Acme', '2020-01-10 10:00:00', NULL, 5, 10);"
            "UPDATE People SET UnsubscribeDate = '2021-01-01 00:00:00' WHERE ID = 5;"
            "UPDATE People SET BounceDate = '2021-01-01 00:00:00' WHERE ID = 6;",
            &error))
            << error.toStdString();
        campaign = addCampaign("Spring", "People");
        state->currentCampaignId = campaign;
    }

    void TearDown() override
    {
        // The state is released first, so its connections go with it before the data path is
        // cleared.
        state.reset();
        SetDataPath({});
    }

    db::Connection& master() { return state->masterConnection; }
    db::Connection& lists() { return state->listConnection; }

    qint64 addCampaign(const QString& name, const QString& list)
    {
        QString error;
        EXPECT_TRUE(db::execute(
            master(), "INSERT INTO tblCampaigns (CampaignName, ListName) VALUES (?, ?)", {name, list}, &error))
            << error.toStdString();
        // Returns the new row's ID, read from the same master connection right after the insert.
        return master().lastInsertId();
    }

    void masterSql(const QString& sql, const QVariantList& params = {})
    {
        QString error;
        ASSERT_TRUE(db::execute(master(), sql, params, &error)) << error.toStdString();
    }

    QVariant campaignValue(const QString& column, qint64 id = 0)
    {
        // An id of 0 stands for the fixture's campaign. The column name goes into the SQL text
        // unquoted, so tests pass literal column names.
        return db::scalar(master(),
                          QStringLiteral("SELECT %1 FROM tblCampaigns WHERE CampaignID = ?").arg(column),
                          {id ? id : campaign});
    }

    std::unique_ptr<AppState> state;
    qint64 campaign = 0;
};
