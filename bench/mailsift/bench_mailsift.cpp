// Fills a dovecot mailbox with 1,000 mixed messages of the sizes a return-path mailbox holds (hard and
// soft bounces carrying the original message, unsubscribe replies quoting it, other mail; median
// about 2.7 KB), runs the reader over POP3 and over IMAP against two lists of 100,000 rows each, and
// prints the messages handled per second beside the strongest plain client of the same protocol on
// the same server: Python's poplib with every RETR and DELE pipelined (baseline_poplib.py, run by
// /usr/bin/python3, whose version is printed), and a C++ client with one FETCH for the whole mailbox
// (PlainMailClient). Each side is timed in this process's steady clock or the script's monotonic one
// from its connect to its end, none paying its own set-up: the reader from the moment its mailbox
// session is made, just before it connects (opening the databases and loading the bounce component
// come before), to its return, after its QUIT; poplib from its connect to the QUIT reply; the C++ client from its
// connect to the reply to its LOGOUT. In each round both sides run once, in an order that rotates from round to round,
// over a mailbox filled identically and databases copied afresh; the figure is the median of the rounds' ratios. The
// load average is printed beside each round, for the machine is shared. Usage: bench_mailsift [rounds [POP3|IMAP4]]
// (default 5 rounds, both protocols)
#include "PlainMailClient.h"
#include "bench/BenchFigures.h"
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
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <sys/resource.h>

namespace {
constexpr int listRows = 100000;
constexpr int messageCount = 1000;
const QStringList listNames = {QStringLiteral("Customers"), QStringLiteral("Prospects")};

QString address(int list, int row)
{
    return QStringLiteral("person%1.%2@example.org").arg(row).arg(list);
}

// The campaign's message as it went out, about `size` bytes: what bounces carry and replies quote.
QByteArray originalMessage(const QString& recipient, int size)
{
    QByteArray text = "From: \"News\" <news@postvane.test>\r\nTo: " + recipient.toUtf8() +
                      "\r\nSubject: Spring news\r\nMIME-Version: 1.0\r\nContent-Type: text/html; "
                      "charset=utf-8\r\n\r\n<html><body>\r\n";
    while (text.size() < size)
        text += "<p style=\"font-family:Arial,sans-serif;font-size:14px\">Our spring collection is here: linen "
                "shirts, canvas shoes and leather bags, in new colours this month.</p>\r\n";
    return text + "</body></html>\r\n";
}

// Sizes as a return-path mailbox has them: log-normal, median 2.7 KB, 90th percentile about 6.9 KB.
class MessageSizes
{
public:
    explicit MessageSizes(int round)
        : m_random(std::uint32_t(20261215 + round))
    {}
    int next() { return int(std::min(73000.0, 2700.0 * std::exp(0.73 * m_normal(m_random)))); }

private:
    std::mt19937 m_random;
    std::normal_distribution<double> m_normal;
};

QByteArray deliveryReport(const QString& recipient, const char* status, int size, const char* action = "failed")
{
    return QStringLiteral(
               "From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\n"
               "To: bounces@postvane.test\r\nSubject: Undelivered Mail Returned to Sender\r\n"
               "MIME-Version: 1.0\r\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n"
               "--B\r\nContent-Type: text/plain\r\n\r\nDelivery to the recipient failed.\r\n\r\n"
               "--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.net\r\n\r\n"
               "Final-Recipient: rfc822; %1\r\nAction: %3\r\nStatus: %2\r\n\r\n"
               "--B\r\nContent-Type: message/rfc822\r\n\r\n")
               .arg(recipient, QString::fromLatin1(status), QString::fromLatin1(action))
               .toUtf8() +
           originalMessage(recipient, size - 600) + "\r\n--B--\r\n";
}

// The body of `message` quoted as a reply quotes it (its header lines would read as the reply's own).
QByteArray quoted(const QByteArray& message)
{
    QByteArray out;
    for (const QByteArray& line : message.mid(message.indexOf("\r\n\r\n") + 4).split('\n'))
        out += "> " + line + '\n';
    return out;
}

QByteArray unsubscribeReply(const QString& from, qint64 campaign, qint64 row, int size)
{
    const QString subject = QStringLiteral("Unsubscribe-%1").arg(campaign, 6, 10, QChar('0')) +
                            Base64_encode(QString::number(row), QStringLiteral("A"));
    return QStringLiteral("From: <%1>\r\nTo: bounces@postvane.test\r\nSubject: %2\r\n\r\nRemove me.\r\n\r\n")
               .arg(from, subject)
               .toUtf8() +
           quoted(originalMessage(from, size - 200));
}

QByteArray otherMail(int n, int size)
{
    return QStringLiteral("From: Colleague\r\nTo: Response box\r\nSubject: Note %1\r\n\r\nSee you at noon.\r\n\r\n")
               .arg(n)
               .toUtf8() +
           quoted(originalMessage(QStringLiteral("colleague@example.org"), size - 200));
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

// 40 % hard bounces, 20 % soft bounces, 20 % unsubscribe replies, 20 % other mail, of which one is
// a delivery notice (nobody failed: deleted, and no counter of the run's summary has it).
bool fillMailbox(DovecotServer& server, qint64 campaign, int round)
{
    MessageSizes sizes(round);
    for (int n = 0; n < messageCount; ++n) {
        const int row = 1 + (n * 97 + round * 7919) % listRows;
        const int size = sizes.next();
        QByteArray message;
        switch (n % 5) {
        case 0:
        case 1:
            message = deliveryReport(address(n % 2, row), "5.1.1", size);
            break;
        case 2:
            message = deliveryReport(address(1, row), "4.4.1", size);
            break;
        case 3:
            message = unsubscribeReply(address(0, row), campaign, row, size);
            break;
        default:
            message = n == 4 ? deliveryReport(address(0, row), "2.0.0", size, "delivered") : otherMail(n, size);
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
// CPU seconds (user and system) this process has used so far.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What every measured run of one protocol shares.
struct ProtocolBench
{
    QString type;
    bool pop3 = true;
    int protocolRound = 0;
    qint64 campaign = 0;
    QString templatePath;
    QString dataPath;
    DovecotServer* server = nullptr;
    PlainAccount account;
};

const char* baselineName(const ProtocolBench& bench)
{
    return bench.pop3 ? "poplib pipelining every RETR/DELE" : "one-FETCH C++ client";
}

// poplib over the mailbox: its own time from connect to the QUIT reply, as the script measures it.
bool poplibRun(const ProtocolBench& bench, int* count, double* seconds)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(PV_BENCH_DIR "/baseline_poplib.py"),
                  QString::number(bench.account.port),
                  QString::fromStdString(bench.account.user),
                  QString::fromStdString(bench.account.password)});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return fail(
            QStringLiteral("poplib baseline failed: %1").arg(QString::fromLocal8Bit(python.readAllStandardError())));
    const QList<QByteArray> words = python.readAllStandardOutput().simplified().split(' ');
    if (words.size() < 4 || words[0] != "messages" || words[2] != "seconds")
        return fail(QStringLiteral("poplib baseline: unexpected output"));
    *count = words[1].toInt();
    *seconds = words[3].toDouble();
    return true;
}

// The baseline over the mailbox filled afresh: messages per second.
bool baselineRun(const ProtocolBench& bench, double* rate)
{
    if (!fillMailbox(*bench.server, bench.campaign, bench.protocolRound))
        return false;
    int count = 0;
    double seconds = 0;
    if (bench.pop3) {
        if (!poplibRun(bench, &count, &seconds))
            return false;
    } else {
        std::string plainError;
        QElapsedTimer timer;
        timer.start();
        count = PlainImapOneFetch(bench.account, &plainError);
        seconds = timer.nsecsElapsed() / 1e9;
        if (count < 0)
            return fail(QStringLiteral("IMAP4 plain client: %1").arg(QString::fromStdString(plainError)));
    }
    if (count != messageCount || bench.server->messageCount() != 0)
        return fail(QStringLiteral("%1 baseline: %2 messages, %3 left")
                        .arg(bench.type)
                        .arg(count)
                        .arg(bench.server->messageCount()));
    *rate = count / seconds;
    return true;
}

struct ReaderFigures
{
    mailsift::RunCounters counters;
    int handled = 0;
    double seconds = 0;
    double cpu = 0;
};

// The reader on the same messages, with the databases as before the first run.
std::optional<ReaderFigures> readerRun(const ProtocolBench& bench)
{
    if (!freshData(bench.templatePath, bench.dataPath) ||
        !fillMailbox(*bench.server, bench.campaign, bench.protocolRound))
        return std::nullopt;
    mailsift::ReaderEnvironment environment;
    environment.dataPath = bench.dataPath;
    environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
    QElapsedTimer timer;
    double cpuStart = 0;
    // Timed from the connection, as the baselines are: the databases and the bounce component are
    // the reader's own set-up.
    environment.mailboxFactory = [&, made = mailsift::RealMailboxFactory()](const QString& type,
                                                                            const mail::MailboxAccount& account,
                                                                            mail::TraceFunction trace) {
        cpuStart = cpuSeconds();
        timer.start();
        return made(type, account, std::move(trace));
    };
    mailsift::ReaderRun reader(environment);
    const mailsift::RunEnd end = reader.execute();
    ReaderFigures figures;
    figures.seconds = timer.nsecsElapsed() / 1e9;
    figures.cpu = cpuSeconds() - cpuStart;
    reader.unload();
    figures.counters = reader.counters();
    // What the run deleted: a delivery notice goes without a counter, so the summary's sum is less.
    figures.handled = messageCount - bench.server->messageCount();
    if (end != mailsift::RunEnd::Finished || figures.handled != messageCount || reader.exitStatus() != 0) {
        fail(QStringLiteral("%1 run did not finish cleanly (%2 deleted, %3 messages left, exit status %4)")
                 .arg(bench.type)
                 .arg(figures.handled)
                 .arg(bench.server->messageCount())
                 .arg(reader.exitStatus()));
        return std::nullopt;
    }
    return figures;
}

struct RoundFigures
{
    std::vector<double> reader;
    std::vector<double> baseline;
    std::vector<double> ratios;
};

// The reader and the baseline once each, in the round's turn order, with one line of figures.
bool measureRound(const ProtocolBench& bench, int round, RoundFigures* figures)
{
    double baselineRate = 0;
    std::optional<ReaderFigures> reader;
    for (int turn = 0; turn < 2; ++turn) {
        if (bench::sideAt(round, turn, 2) == 0) {
            reader = readerRun(bench);
            if (!reader)
                return false;
        } else if (!baselineRun(bench, &baselineRate)) {
            return false;
        }
    }
    const mailsift::RunCounters& c = reader->counters;
    const double readerRate = reader->handled / reader->seconds;
    const double ratio = readerRate / baselineRate;
    std::printf(
        "%s round %d (%s first, load %s): reader deleted %d messages (hard %d, soft %d, unsubscribed %d, other %d) in "
        "%.3f s (CPU %.2f s) = %.0f msg/s; %s %.0f msg/s; ratio %.2f\n",
        qPrintable(bench.type),
        round + 1,
        round % 2 == 0 ? "reader" : "baseline",
        bench::loadAverage().c_str(),
        reader->handled,
        c.hardBounces,
        c.softBounces,
        c.unsubscribed,
        c.unprocessed,
        reader->seconds,
        reader->cpu,
        readerRate,
        baselineName(bench),
        baselineRate,
        ratio);
    std::fflush(stdout);
    figures->reader.push_back(readerRate);
    figures->baseline.push_back(baselineRate);
    figures->ratios.push_back(ratio);
    return true;
}

// Every round of one protocol against a fresh server, closed by the medians.
bool benchProtocol(ProtocolBench bench, int rounds, const DovecotServer::Options& options)
{
    // A fresh server and maildir for each protocol, so one protocol's leftovers do not slow the other.
    DovecotServer server(options);
    QString error;
    if (!server.start(&error))
        return fail(error);
    const quint16 port = bench.pop3 ? server.pop3sPort() : server.imapsPort();
    if (!configure(bench.templatePath, bench.type, port, server))
        return false;
    bench.server = &server;
    bench.account.port = port;
    bench.account.user = server.user().toStdString();
    bench.account.password = server.password().toStdString();
    RoundFigures figures;
    for (int round = 0; round < rounds; ++round) {
        if (!measureRound(bench, round, &figures))
            return false;
    }
    std::printf("%s, %d rounds: median of the per-round ratios %.2f (target 0.80); medians: reader %.0f msg/s, "
                "%s %.0f msg/s\n",
                qPrintable(bench.type),
                rounds,
                bench::median(figures.ratios),
                bench::median(figures.reader),
                baselineName(bench),
                bench::median(figures.baseline));
    bench::printLoad("now");
    return true;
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
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    TestCa ca(home.path());
    if (!ca.isValid())
        return fail(ca.errorString()), 1;
    ScopedTrust trust(ca.caFile());
    DovecotServer::Options options;
    options.certFile = ca.certFile();
    options.keyFile = ca.keyFile();
    ProtocolBench bench;
    bench.templatePath = home.path() + "/template";
    bench.dataPath = home.path() + "/data";
    QElapsedTimer setup;
    setup.start();
    if (!QDir().mkpath(bench.templatePath) || !prepareData(bench.templatePath, &bench.campaign))
        return 1;
    std::printf("lists: %d x %d rows prepared in %.1f s\n", int(listNames.size()), listRows, setup.elapsed() / 1000.0);
    bench::printLoad("at the start");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("--version")});
    python.waitForFinished(10000);
    std::printf("poplib runs on /usr/bin/python3, %s\n", python.readAllStandardOutput().trimmed().constData());

    for (const QString& type : {QStringLiteral("POP3"), QStringLiteral("IMAP4")}) {
        ++bench.protocolRound;
        if (!only.isEmpty() && only != type)
            continue;
        bench.type = type;
        bench.pop3 = type == QLatin1String("POP3");
        if (!benchProtocol(bench, rounds, options))
            return 1;
    }
    return 0;
}
