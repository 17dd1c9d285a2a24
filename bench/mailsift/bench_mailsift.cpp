// Fills a dovecot mailbox with 1,000 mixed messages (hard and soft bounces, unsubscribe replies,
// other mail), runs the reader over POP3 and over IMAP against two lists of 100,000 rows each, and
// prints the messages handled per second beside plain clients that fetch and delete the same
// messages from the same server over the same protocol (PlainMailClient): the strongest plain use
// (POP3 pipelined, IMAP one FETCH for all), which is the target, and a lockstep client. The
// mailbox is filled identically and the databases copied afresh before every measured run.
// Usage: bench_mailsift [rounds [POP3|IMAP4]]   (default 3 rounds, both protocols; each round
// measures both plain clients and the reader; the medians close each protocol)
#include "PlainMailClient.h"
#include "common/core/Base64.h"
#include "common/core/Schema.h"
#include "fixtures/DovecotServer.h"
#include "fixtures/TestCa.h"
#include "mailsift/ReaderRun.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/protect/Protect.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {
constexpr int listRows = 100000;
constexpr int messageCount = 1000;
const QStringList listNames = {QStringLiteral("Customers"), QStringLiteral("Prospects")};

QString address(int list, int row)
{
    return QStringLiteral("person%1.%2@example.org").arg(row).arg(list);
}

QByteArray deliveryReport(const QString& recipient, const char* status)
{
    return QStringLiteral(
               "From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\n"
               "To: bounces@postvane.test\r\nSubject: Undelivered Mail Returned to Sender\r\n"
               "MIME-Version: 1.0\r\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n"
               "--B\r\nContent-Type: text/plain\r\n\r\nDelivery to the recipient failed.\r\n\r\n"
               "--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.net\r\n\r\n"
               "Final-Recipient: rfc822; %1\r\nAction: failed\r\nStatus: %2\r\n\r\n--B--\r\n")
        .arg(recipient, QString::fromLatin1(status))
        .toUtf8();
}

QByteArray unsubscribeReply(const QString& from, qint64 campaign, qint64 row)
{
    const QString subject = QStringLiteral("Unsubscribe-%1").arg(campaign, 6, 10, QChar('0')) +
                            Base64_encode(QString::number(row), QStringLiteral("A"));
    return QStringLiteral("From: <%1>\r\nTo: bounces@postvane.test\r\nSubject: %2\r\n\r\nRemove me.\r\n")
        .arg(from, subject)
        .toUtf8();
}

QByteArray otherMail(int n)
{
    return QStringLiteral("From: Colleague\r\nTo: Response box\r\nSubject: Note %1\r\n\r\nSee you at noon.\r\n")
        .arg(n)
        .toUtf8();
}

bool fail(const QString& text)
{
    std::fprintf(stderr, "bench_mailsift: %s\n", qPrintable(text));
    return false;
}

bool prepareData(const QString& dataPath, qint64* campaign)
{
    for (const auto& [seed, file] :
         {std::pair{"velmoran.tem", "velmoran.sto"}, std::pair{"velmoranlists.tem", "velmoranlists.sto"}}) {
        if (!QFile::copy(QStringLiteral(PV_PROGRAM_DIR "/") + seed, dataPath + "/" + file))
            return fail(QStringLiteral("cannot copy the seed %1").arg(seed));
        QFile(dataPath + "/" + file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    db::Connection lists;
    QString error;
    if (!lists.open(dataPath + "/velmoranlists.sto", &error))
        return fail(error);
    for (int list = 0; list < listNames.size(); ++list) {
        if (!schema::createListTable(lists, listNames[list], &error))
            return fail(error);
        db::Transaction transaction(lists);
        db::Statement insert(lists,
                             QStringLiteral("insert into %1 (EmailAddress, FirstName) values (?, ?)")
                                 .arg(db::quoteIdent(listNames[list])));
        for (int row = 1; row <= listRows; ++row) {
            insert.bind(1, address(list, row)).bind(2, QStringLiteral("Person %1").arg(row));
            if (!insert.run(&error))
                return fail(error);
            insert.reset();
        }
        if (!transaction.commit(&error))
            return fail(error);
    }
    db::Connection master;
    if (!master.open(dataPath + "/velmoran.sto", &error))
        return fail(error);
    if (!db::execute(master,
                     "insert into tblCampaigns (CampaignName, ListName, FromAddress) values (?, ?, ?)",
                     {QStringLiteral("Bench"), listNames[0], QStringLiteral("news@postvane.test")},
                     &error))
        return fail(error);
    *campaign = master.lastInsertId();
    return true;
}

bool configure(const QString& dataPath, const QString& type, quint16 port, const DovecotServer& server)
{
    db::Connection master;
    QString error;
    if (!master.open(dataPath + "/velmoran.sto", &error))
        return fail(error);
    const QString stored = protect::protect(server.password(), &error).value_or(QString());
    if (!db::execute(master,
                     "update tblConfiguration set ReturnPathPOPServer = ?, ReturnPathPOPUsername = ?, "
                     "ReturnPathPOPPassword = ?, EnableUnsubscribeEmail = -1, EnablePOPSSL = -1, "
                     "EnableGlobalUnsubscribe = 0, ResponseServerType = ?, ReturnPathAddress = ?",
                     {QStringLiteral("localhost:%1").arg(port),
                      server.user(),
                      stored,
                      type,
                      QStringLiteral("bounces@postvane.test")},
                     &error))
        return fail(error);
    return true;
}

// 40 % hard bounces, 20 % soft bounces, 20 % unsubscribe replies, 20 % other mail.
bool fillMailbox(DovecotServer& server, qint64 campaign, int round)
{
    for (int n = 0; n < messageCount; ++n) {
        const int row = 1 + (n * 97 + round * 7919) % listRows;
        QByteArray message;
        switch (n % 5) {
        case 0:
        case 1:
            message = deliveryReport(address(n % 2, row), "5.1.1");
            break;
        case 2:
            message = deliveryReport(address(1, row), "4.4.1");
            break;
        case 3:
            message = unsubscribeReply(address(0, row), campaign, row);
            break;
        default:
            message = otherMail(n);
        }
        if (!server.addMessage(message))
            return fail(QStringLiteral("cannot write into the maildir"));
    }
    return true;
}

// The data folder as the template holds it: both databases copied afresh, an empty debug folder.
bool freshData(const QString& templatePath, const QString& dataPath)
{
    QDir(dataPath).removeRecursively();
    QDir().mkpath(dataPath + "/debug");
    for (const char* file : {"velmoran.sto", "velmoranlists.sto"}) {
        if (!QFile::copy(templatePath + "/" + file, dataPath + "/" + file))
            return fail(QStringLiteral("cannot copy %1").arg(QLatin1String(file)));
    }
    return true;
}
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// CPU seconds (user and system) this process has used so far.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Settings and the key file of the stored password live in the throw-away folder.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    TestCa ca(home.path());
    if (!ca.isValid())
        return fail(ca.errorString()), 1;
    ScopedTrust trust(ca.caFile());
    DovecotServer::Options options;
    options.certFile = ca.certFile();
    options.keyFile = ca.keyFile();
    QString error;
    const QString templatePath = home.path() + "/template";
    const QString dataPath = home.path() + "/data";
    qint64 campaign = 0;
    QElapsedTimer setup;
    setup.start();
    if (!QDir().mkpath(templatePath) || !prepareData(templatePath, &campaign))
        return 1;
    std::printf("lists: %d x %d rows prepared in %.1f s\n", int(listNames.size()), listRows, setup.elapsed() / 1000.0);

    int protocolRound = 0;
    for (const QString& type : {QStringLiteral("POP3"), QStringLiteral("IMAP4")}) {
        ++protocolRound;
        if (!only.isEmpty() && only != type)
            continue;
        const bool pop3 = type == QLatin1String("POP3");
        // A fresh server and maildir for each protocol, so one protocol's leftovers do not slow the other.
        DovecotServer server(options);
        if (!server.start(&error))
            return fail(error), 1;
        const quint16 port = pop3 ? server.pop3sPort() : server.imapsPort();
        if (!configure(templatePath, type, port, server))
            return 1;
        QList<double> readerRates;
        QList<double> lockstepRates;
        QList<double> strongRates;
        PlainAccount account;
        account.port = port;
        account.user = server.user().toStdString();
        account.password = server.password().toStdString();
        // One plain client over the mailbox filled afresh: messages per second and CPU seconds.
        const auto plainRun = [&](bool strongest, double* rate, double* cpu) {
            if (!fillMailbox(server, campaign, protocolRound))
                return false;
            std::string plainError;
            QElapsedTimer plainTimer;
            const double cpuStart = cpuSeconds();
            plainTimer.start();
            const int count = pop3 ? (strongest ? PlainPop3Pipelined(account, &plainError)
                                                : PlainPop3FetchAndDelete(account, &plainError))
                                   : (strongest ? PlainImapOneFetch(account, &plainError)
                                                : PlainImapFetchAndDelete(account, &plainError));
            const double seconds = plainTimer.nsecsElapsed() / 1e9;
            *cpu = cpuSeconds() - cpuStart;
            if (count != messageCount || server.messageCount() != 0)
                return fail(QStringLiteral("%1 plain client: %2 (%3 messages, %4 left)")
                                .arg(type, QString::fromStdString(plainError))
                                .arg(count)
                                .arg(server.messageCount()));
            *rate = count / seconds;
            return true;
        };
        const char* strongName = pop3 ? "pipelined client" : "one-FETCH client";
        for (int round = 1; round <= rounds; ++round) {
            double lockstepRate = 0;
            double lockstepCpu = 0;
            double strongRate = 0;
            double strongCpu = 0;
            if (!plainRun(false, &lockstepRate, &lockstepCpu) || !plainRun(true, &strongRate, &strongCpu))
                return 1;

            // The reader on the same messages, with the databases as before the first run.
            if (!freshData(templatePath, dataPath) || !fillMailbox(server, campaign, protocolRound))
                return 1;
            mailsift::ReaderEnvironment environment;
            environment.dataPath = dataPath;
            environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
            mailsift::ReaderRun reader(environment);
            QElapsedTimer timer;
            const double cpuStart = cpuSeconds();
            timer.start();
            const mailsift::RunEnd end = reader.execute();
            const double seconds = timer.nsecsElapsed() / 1e9;
            const double cpu = cpuSeconds() - cpuStart;
            reader.unload();
            const mailsift::RunCounters& c = reader.counters();
            const int handled = c.hardBounces + c.softBounces + c.unsubscribed + c.unprocessed;
            if (end != mailsift::RunEnd::Finished || server.messageCount() != 0)
                return fail(QStringLiteral("%1 run did not finish cleanly (%2 messages left)")
                                .arg(type)
                                .arg(server.messageCount())),
                       1;
            const double readerRate = handled / seconds;
            std::printf("%s over TLS: reader %d messages (hard %d, soft %d, unsubscribed %d, other %d) in %.2f s "
                        "(CPU %.2f s) = %.0f msg/s\n"
                        "    %s %.0f msg/s (CPU %.2f s): ratio %.2f;  lockstep client %.0f msg/s (CPU %.2f s): "
                        "ratio %.2f\n",
                        qPrintable(type),
                        handled,
                        c.hardBounces,
                        c.softBounces,
                        c.unsubscribed,
                        c.unprocessed,
                        seconds,
                        cpu,
                        readerRate,
                        strongName,
                        strongRate,
                        strongCpu,
                        readerRate / strongRate,
                        lockstepRate,
                        lockstepCpu,
                        readerRate / lockstepRate);
            std::fflush(stdout);
            readerRates << readerRate;
            lockstepRates << lockstepRate;
            strongRates << strongRate;
        }
        const double reader = median(readerRates);
        std::printf("%s median of %d rounds: reader %.0f msg/s; %s %.0f msg/s, ratio %.2f (target 0.70); "
                    "lockstep client %.0f msg/s, ratio %.2f\n",
                    qPrintable(type),
                    rounds,
                    reader,
                    strongName,
                    median(strongRates),
                    reader / median(strongRates),
                    median(lockstepRates),
                    reader / median(lockstepRates));
        std::fflush(stdout);
    }
    return 0;
}
