#pragma once

#include "platform/db/Connection.h"

#include <QString>
#include <QStringList>

// A data folder for a mailsift run: both databases copied from the seeds of the program folder,
// the debug folder, and helpers to set the mailbox settings, lists and campaigns.
class MailsiftData
{
public:
    explicit MailsiftData(const QString& dataPath);

    bool isValid() const { return m_error.isEmpty(); }
    const QString& errorString() const { return m_error; }
    const QString& dataPath() const { return m_dataPath; }

    struct Mailbox
    {
        QString serverType = QStringLiteral("POP3");
        QString server;
        QString user;
        QString password;
        bool ssl = false;
        QString folder; // empty: Null
        bool unsubscribe = true;
        bool globalUnsubscribe = false;
    };
    void configure(const Mailbox& mailbox);

    // A list table with one row per address; the row IDs in order.
    QList<qint64> addList(const QString& name, const QStringList& addresses);
    // A campaign of one list, or of several when `lists` holds more than one.
    qint64 addCampaign(const QString& name, const QStringList& lists, const QString& from = "news@postvane.test");

    QString bounceDate(const QString& list, qint64 id);
    QString unsubscribeDate(const QString& list, qint64 id);
    int globalBounceCount(const QString& address);
    int unsubscribeCount(qint64 campaign);
    int unsubscribeCountTotal(qint64 campaign);
    int countWhereSet(const QString& list, const QString& column);

    QString statusText() const; // mailsift.txt, else mailsift.tmp
    QString traceText() const; // debug/tracepop.log

    db::Connection master;
    db::Connection lists;

private:
    QString m_dataPath;
    QString m_error;
};

// The unsubscribe subject sender writes: "Unsubscribe-" + 6-digit campaign + Base64 row ID ("A" pad).
QString UnsubscribeSubject(qint64 campaign, qint64 rowId);
// A reply from `from` with that subject.
QByteArray UnsubscribeReply(const QString& from, const QString& subject);
// A delivery status notification for `recipient` with the given status.
QByteArray DeliveryReport(const QString& recipient, const QString& status);
// Ordinary mail with no address the reader could take for a bounce.
QByteArray OtherMail(int n);
