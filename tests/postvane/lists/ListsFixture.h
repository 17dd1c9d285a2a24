/*
 * Gives list tests a fixture backed by real databases. SetUp creates the lists and master
 * databases as new files in the test's home folder, fills in their schemas and the configuration
 * row, and makes a data folder for sender locks. The helpers insert rows and campaigns with
 * parameterised SQL, read results back as scalars or as text rows, and take the lock a running
 * sender holds. Every helper uses lists, master or dataPath, so SetUp must have run first.
 */
#pragma once

#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/CampaignCommands.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

// Both databases on disk under the test's own folder, a data folder for the sender locks, and
// helpers to fill lists and campaigns.
class ListsTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        QString error;
        // Create mode opens each database as a fresh file in the test's home folder.
        ASSERT_TRUE(lists.open(home.file("velmoranlists.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createListsSchema(lists, &error)) << error.toStdString();
        ASSERT_TRUE(master.open(home.file("velmoran.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createMasterSchema(master, &error)) << error.toStdString();
        ASSERT_TRUE(schema::insertConfigurationRow(master, &error)) << error.toStdString();
        dataPath = home.file("data");
        ASSERT_TRUE(QDir().mkpath(dataPath));
    }

    void makeList(const QString& name)
    {
        QString error;
        ASSERT_TRUE(schema::createListTable(lists, name, &error)) << error.toStdString();
    }

    // Inserts a row with the given columns; returns its ID.
    qint64 addRow(const QString& list, const QVariantMap& values)
    {
        QStringList columns, marks;
        QVariantList params;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            columns << db::quoteIdent(it.key());
            marks << QStringLiteral("?");
            params << it.value();
        }
        QString error;
        const QString sql = columns.isEmpty()
                                ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(db::quoteIdent(list))
                                : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(db::quoteIdent(list), columns.join(','), marks.join(','));
        EXPECT_TRUE(db::execute(lists, sql, params, &error)) << error.toStdString();
        return lists.lastInsertId();
    }
    qint64 addAddress(const QString& list, const QString& address, const QVariantMap& more = {})
    {
        QVariantMap values = more;
        // The address overwrites any EmailAddress already in more.
        values.insert(QStringLiteral("EmailAddress"), address);
        return addRow(list, values);
    }

    QVariant value(const QString& sql, const QVariantList& params = {}, db::Connection* conn = nullptr)
    {
        QString error;
        // Queries the lists database unless another connection is given; any error fails the test,
        // and the possibly invalid value is still returned.
        const QVariant v = db::scalar(conn ? *conn : lists, sql, params, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return v;
    }
    qint64 count(const QString& list, const QString& where = QStringLiteral("1"))
    {
        // The where text goes into the SQL as it stands; the default "1" counts every row.
        return value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(db::quoteIdent(list), where)).toLongLong();
    }
    // Every row of a list as "ID|EmailAddress|BounceDate|UnsubscribeDate|AddedDate", by ID.
    QStringList rows(const QString& list)
    {
        db::Statement query(lists,
                            QStringLiteral("SELECT ID, EmailAddress, BounceDate, UnsubscribeDate, AddedDate FROM %1 "
                                           "ORDER BY ID")
                                .arg(db::quoteIdent(list)));
        QStringList all;
        while (query.next()) {
            QStringList cells;
            for (int c = 0; c < 5; ++c)
                cells << query.text(c);
            all << cells.join('|');
        }
        EXPECT_FALSE(query.hasError()) << query.error().toStdString();
        return all;
    }
    bool hasIndex(const QString& name)
    {
        // Looks the index up by exact name in sqlite_master.
        return value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?"), {name})
                   .toLongLong() > 0;
    }

    qint64 addCampaign(const QString& name, const QString& listName, bool multiple = false)
    {
        QString error;
        // The multiple-lists flag is stored as -1 for true and 0 for false.
        EXPECT_TRUE(db::execute(master,
                                QStringLiteral("INSERT INTO tblCampaigns (CampaignName, ListName, UseMultipleLists) "
                                               "VALUES (?, ?, ?)"),
                                {name, listName, multiple ? -1 : 0},
                                &error))
            << error.toStdString();
        return master.lastInsertId();
    }
    void addMultipleList(qint64 campaignId, const QString& listName)
    {
        QString error;
        EXPECT_TRUE(db::execute(master,
                                QStringLiteral("INSERT INTO tblMultipleLists (CampaignID, ListName) VALUES (?, ?)"),
                                {campaignId, listName},
                                &error))
            << error.toStdString();
    }
    QString campaignList(qint64 campaignId)
    {
        return value(QStringLiteral("SELECT ListName FROM tblCampaigns WHERE CampaignID=?"), {campaignId}, &master)
            .toString();
    }
    QStringList multipleLists(qint64 campaignId)
    {
        // Names are returned sorted by ListName, not in the order they were inserted.
        db::Statement query(
            master, QStringLiteral("SELECT ListName FROM tblMultipleLists WHERE CampaignID=? ORDER BY ListName"));
        query.bind(1, campaignId);
        QStringList names;
        while (query.next())
            names << query.text(0);
        return names;
    }

    // The lock a running sender of the campaign holds.
    std::optional<proc::LockFile> runSender(qint64 campaignId)
    {
        QString error;
        // If the lock cannot be taken, the error fails the test and an empty optional is returned.
        auto lock = proc::holdTitle(dataPath, campaigns::senderWindowTitle(campaignId), &error);
        EXPECT_TRUE(lock.has_value()) << error.toStdString();
        return lock;
    }

    QByteArray readFile(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // If the file fails to open, the test is failed and the read still runs.
        return file.readAll();
    }
    void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // WriteOnly replaces any earlier contents of the file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }

    db::Connection lists;
    db::Connection master;
    QString dataPath;
};
