#pragma once

#include "platform/db/Connection.h"
#include "support/TestHome.h"

#include <QString>
#include <QVariantMap>

// A data folder made from the real seeds, with one mailing list and one campaign.
class SenderData : public HomeTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the data folder at `folder` (sub-folders, both databases from the seeds).
    void makeDataFolder(const QString& folder);
    void addList(const QString& name);
    qint64 addRecipient(const QString& list, const QVariantMap& values);
    qint64 addCampaign(const QVariantMap& values);
    void setConfiguration(const QVariantMap& values);
    QVariant campaignValue(qint64 id, const QString& column);
    QVariant recipientValue(const QString& list, qint64 id, const QString& column);
    QStringList logLines(const QString& path) const;
    void exec(db::Connection& conn, const QString& sql, const QVariantList& params = {});

    QString dataPath;
    db::Connection master;
    db::Connection lists;
};
