/*
 * Sets up a fresh data folder for a mailsift test and reads results back from it. The constructor
 * copies the two seed databases from the program folder and opens them as `master` and `lists`,
 * keeping the first failure in `m_error`, so callers check isValid before using anything else.
 * configure, addList and addCampaign write settings, list rows and campaigns through those two
 * connections, and report failures as gtest expectations instead of return values. The query
 * helpers read single values back for assertions. The free functions build raw messages a fake
 * mailbox can hold.
 */
#include "MailsiftData.h"

#include "common/core/Base64.h"
#include "common/core/Schema.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/protect/Protect.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

MailsiftData::MailsiftData(const QString& dataPath)
    : m_dataPath(dataPath)
{
    // traceText reads debug/tracepop.log from this folder, so the folder is made before any run;
    // mkpath also creates the data folder itself.
    QDir().mkpath(dataPath + "/debug");
    const QString program = QStringLiteral(PV_PROGRAM_DIR);
    for (const auto& [seed, file] :
         {std::pair{"velmoran.tem", "velmoran.sto"}, {"velmoranlists.tem", "velmoranlists.sto"}}) {
        // QFile::copy will not overwrite an existing file, so an earlier copy is removed first;
        // without this a second construction on the same path would fail.
        QFile::remove(dataPath + "/" + file);
        if (!QFile::copy(program + "/" + seed, dataPath + "/" + file)) {
            m_error = QStringLiteral("cannot copy the seed %1 from %2").arg(seed, program);
            return;
        }
        // Makes the copy readable and writable by its owner whatever mode the seed has, so the
        // databases can be opened for writing.
        QFile(dataPath + "/" + file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // The lists database is opened only when the master opened; either failure leaves its message
    // in m_error, which makes isValid false.
    if (!master.open(dataPath + "/velmoran.sto", &m_error) || !lists.open(dataPath + "/velmoranlists.sto", &m_error))
        return;
}

void MailsiftData::configure(const Mailbox& mailbox)
{
    QString error;
    // If protecting the password fails, an empty string is stored and the expectation reports the
    // error, so the update below still runs.
    const QString stored = protect::protect(mailbox.password, &error).value_or(QString());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // Booleans are stored as -1 for true and 0 for false. An empty folder becomes a null QVariant
    // and so an SQL NULL. Bounce handling is always switched on. The return path is the address
    // that UnsubscribeReply and DeliveryReport send to.
    EXPECT_TRUE(db::execute(master,
                            "update tblConfiguration set ReturnPathPOPServer = ?, ReturnPathPOPUsername = ?, "
                            "ReturnPathPOPPassword = ?, EnableUnsubscribeEmail = ?, EnablePOPSSL = ?, "
                            "EnableGlobalUnsubscribe = ?, ResponseServerType = ?, ResponseIMAPFolder = ?, "
                            "ReturnPathAddress = ?, EnableBouncedEmail = -1",
                            {mailbox.server,
                             mailbox.user,
                             stored,
                             mailbox.unsubscribe ? -1 : 0,
                             mailbox.ssl ? -1 : 0,
                             mailbox.globalUnsubscribe ? -1 : 0,
                             mailbox.serverType,
                             mailbox.folder.isEmpty() ? QVariant() : QVariant(mailbox.folder),
                             QStringLiteral("bounces@postvane.test")},
                            &error))
        << error.toStdString();
}

QList<qint64> MailsiftData::addList(const QString& name, const QStringList& addresses)
{
    QString error;
    // If the table cannot be made, the inserts are still tried and each one reports its own
    // failure.
    EXPECT_TRUE(schema::createListTable(lists, name, &error)) << error.toStdString();
    QList<qint64> ids;
    for (const QString& address : addresses) {
        EXPECT_TRUE(db::execute(lists,
                                QStringLiteral("insert into %1 (EmailAddress) values (?)").arg(db::quoteIdent(name)),
                                {address},
                                &error))
            << error.toStdString();
        // Reads the ID right after its own insert, so the returned IDs follow the order of
        // `addresses`.
        ids << lists.lastInsertId();
    }
    return ids;
}

qint64 MailsiftData::addCampaign(const QString& name, const QStringList& listNames, const QString& from)
{
    QString error;
    // For {"A","B"} the campaign row gets an empty ListName and flag -1, and each list gets its
    // own tblMultipleLists row. For {"A"} it gets ListName "A" and flag 0. An empty list also
    // gives an empty name and flag 0.
    const bool multiple = listNames.size() > 1;
    EXPECT_TRUE(db::execute(master,
                            "insert into tblCampaigns (CampaignName, ListName, UseMultipleLists, FromAddress) "
                            "values (?, ?, ?, ?)",
                            {name, multiple ? QString() : listNames.value(0), multiple ? -1 : 0, from},
                            &error))
        << error.toStdString();
    // Taken before the tblMultipleLists inserts, which would replace lastInsertId with their own
    // row IDs.
    const qint64 id = master.lastInsertId();
    if (multiple) {
        for (const QString& list : listNames)
            EXPECT_TRUE(db::execute(
                master, "insert into tblMultipleLists (CampaignID, ListName) values (?, ?)", {id, list}, &error))
                << error.toStdString();
    }
    return id;
}

QString MailsiftData::bounceDate(const QString& list, qint64 id)
{
    // The list name is quoted as an identifier, so names with spaces work. Callers treat an empty
    // result as no bounce date.
    return db::scalar(lists, QStringLiteral("select BounceDate from %1 where ID = ?").arg(db::quoteIdent(list)), {id})
        .toString();
}

QString MailsiftData::unsubscribeDate(const QString& list, qint64 id)
{
    return db::scalar(
               lists, QStringLiteral("select UnsubscribeDate from %1 where ID = ?").arg(db::quoteIdent(list)), {id})
        .toString();
}

int MailsiftData::globalBounceCount(const QString& address)
{
    // The table name contains a space, so it is written here with double quotes.
    return db::scalar(lists, "select count(*) from \"Global Bounces\" where EmailAddress = ?", {address}).toInt();
}

int MailsiftData::unsubscribeCount(qint64 campaign)
{
    return db::scalar(master, "select UnsubscribeCount from tblCampaigns where CampaignID = ?", {campaign}).toInt();
}

int MailsiftData::unsubscribeCountTotal(qint64 campaign)
{
    return db::scalar(master, "select UnsubscribeCountTotal from tblCampaigns where CampaignID = ?", {campaign})
        .toInt();
}

// Counts the rows in which `column` holds any non-NULL value; both the table and the column name
// are quoted.
int MailsiftData::countWhereSet(const QString& list, const QString& column)
{
    return db::scalar(lists,
                      QStringLiteral("select count(*) from %1 where %2 is not null")
                          .arg(db::quoteIdent(list), db::quoteIdent(column)))
        .toInt();
}

QString MailsiftData::statusText() const
{
    // mailsift.txt is tried first and mailsift.tmp second. If neither opens, the result is an
    // empty string.
    for (const char* name : {"/mailsift.txt", "/mailsift.tmp"}) {
        QFile file(m_dataPath + name);
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
    return {};
}

QString MailsiftData::traceText() const
{
    QFile file(m_dataPath + "/debug/tracepop.log");
    // Gives an empty string when the log is missing or cannot be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString UnsubscribeSubject(qint64 campaign, qint64 rowId)
{
    // Pads the campaign to six digits with zeros, so campaign 42 gives "Unsubscribe-000042". The
    // Base64 of the row number in decimal, padded with "A", is appended to that.
    return QStringLiteral("Unsubscribe-%1").arg(campaign, 6, 10, QChar('0')) +
           Base64_encode(QString::number(rowId), QStringLiteral("A"));
}

QByteArray UnsubscribeReply(const QString& from, const QString& subject)
{
    // Headers end in CRLF, and a blank line separates them from the body, as a fetched message
    // would.
    return QStringLiteral("From: Reader <%1>\r\nTo: bounces@postvane.test\r\nSubject: %2\r\n"
                          "Date: Mon, 14 Dec 2026 06:00:00 +0000\r\n\r\nPlease remove me.\r\n")
        .arg(from, subject)
        .toUtf8();
}

QByteArray DeliveryReport(const QString& recipient, const QString& status)
{
    // A multipart/report whose delivery-status part carries `recipient` as Final-Recipient and
    // `status` as Status, so a bounce reader finds the failed address in it.
    return QStringLiteral("From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\n"
                          "To: bounces@postvane.test\r\n"
                          "Subject: Undelivered Mail Returned to Sender\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/report; report-type=delivery-status; boundary=\"BOUNDARY\"\r\n"
                          "\r\n"
                          "--BOUNDARY\r\n"
                          "Content-Type: text/plain\r\n"
                          "\r\n"
                          "Delivery to the recipient failed.\r\n"
                          "\r\n"
                          "--BOUNDARY\r\n"
                          "Content-Type: message/delivery-status\r\n"
                          "\r\n"
                          "Reporting-MTA: dns; mx.example.net\r\n"
                          "\r\n"
                          "Final-Recipient: rfc822; %1\r\n"
                          "Action: failed\r\n"
                          "Status: %2\r\n"
                          "\r\n"
                          "--BOUNDARY--\r\n")
        .arg(recipient, status)
        .toUtf8();
}

QByteArray OtherMail(int n)
{
    // `n` goes into the subject, so each message in a mailbox differs from the others.
    return QStringLiteral("From: Colleague\r\nTo: Response box\r\nSubject: Lunch %1\r\n\r\nSee you at noon.\r\n")
        .arg(n)
        .toUtf8();
}
