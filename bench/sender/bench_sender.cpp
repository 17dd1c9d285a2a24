// bench_sender [recipients...]: per count (default 10000; 1000000 for the memory target) one campaign run
// against the SMTP sink on 127.0.0.1 with the data folder on tmpfs (/dev/shm) and one with it on the
// disk (TMPDIR, else /var/tmp), then the Python smtplib baseline (baseline_smtplib.py beside this file)
// against the same sink with the same count (at most 20,000); prints messages per second, the ratio
// and peak memory. Counts above 100,000 (the memory target) run on tmpfs only.
#include "common/core/DataFolder.h"
#include "common/core/Phrases.h"
#include "common/core/Schema.h"
#include "fixtures/SmtpSink.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/mail/CurlSmtpClient.h"
#include "sender/MailSmtpPort.h"
#include "sender/SendRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace sender;

namespace {

double lastRate = 0;
constexpr int maxBaselineCount = 20000;
// Above this count only the tmpfs run is made: the memory target, not the disk.
constexpr int maxDiskCount = 100000;

long peakMegabytes()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool fail(const QString& what)
{
    std::fprintf(stderr, "bench_sender: %s\n", qPrintable(what));
    return false;
}

struct Campaign
{
    QString picture;
    QString html;
};

bool runOnce(int recipients, const QString& base, const char* where, Campaign* files)
{
    QTemporaryDir home(base + "/pv-bench-XXXXXX");
    const QString data = home.path() + "/data";
    for (const char* sub : {"temporary", "debug", "content", "logs", "www/images"})
        QDir().mkpath(data + '/' + sub);
    const QString program = QStringLiteral(PV_PROGRAM_DIR);
    if (!QFile::copy(program + "/velmoran.tem", data + "/velmoran.sto") ||
        !QFile::copy(program + "/velmoranlists.tem", data + "/velmoranlists.sto"))
        return fail("the seeds are missing in " + program);
    QFile::setPermissions(data + "/velmoran.sto", QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(data + "/velmoranlists.sto", QFile::ReadOwner | QFile::WriteOwner);
    SetDataPath(data);

    db::Connection master;
    db::Connection lists;
    QString error;
    if (!master.open(data + "/velmoran.sto", &error) || !lists.open(data + "/velmoranlists.sto", &error))
        return fail(error);
    if (!schema::createListTable(lists, "Bench", &error))
        return fail(error);
    {
        db::Transaction txn(lists);
        db::Statement insert(lists, "insert into Bench (EmailAddress, FirstName, LastName, Numeric1) values (?,?,?,?)");
        for (int i = 1; i <= recipients; ++i) {
            insert.bind(1, QString("user%1@example.org").arg(i)).bind(2, "First").bind(3, "Last").bind(4, i * 1.5);
            if (!insert.run(&error))
                return fail(error);
            insert.reset();
        }
        if (!txn.commit(&error))
            return fail(error);
    }

    SmtpSink::Options options;
    options.keepData = false;
    SmtpSink sink(options);
    if (!sink.start(&error))
        return fail(error);
    if (!db::execute(master,
                     "update tblConfiguration set SMTPServer=?, SMTPConnectionCycle=0, EnableBouncedEmail=0,"
                     " EnableUnsubscribeEmail=0",
                     {QString("127.0.0.1:%1").arg(sink.port())},
                     &error))
        return fail(error);
    if (!db::execute(master,
                     "insert into tblCampaigns (CampaignName, ListName, FromAddress, FromName, Subject,"
                     " PlainTextMessage, MessagesPerHour) values ('Bench', 'Bench', 'news@example.org', 'News',"
                     " 'Hello {FirstName}', 'Dear {FirstName} {LastName}, {Numeric1}~2 {UNSUBSCRIBE}', 0)",
                     {},
                     &error))
        return fail(error);
    const qint64 campaign = master.lastInsertId();

    QString html = "<html><body><img src=\"images/logo.gif\"><p>Dear {FirstName} {LastName},</p>";
    while (html.size() < 10 * 1024)
        html += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p>\n";
    html += "<p>{UNSUBSCRIBE \"unsubscribe\"}</p></body></html>";
    QFile body(data + QString("/content/%1.html").arg(campaign));
    QFile logo(data + "/www/images/logo.gif");
    if (!body.open(QIODevice::WriteOnly) || !logo.open(QIODevice::WriteOnly))
        return fail("cannot write the content files");
    body.write(html.toUtf8());
    body.close();
    logo.write(QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + QByteArray(2000, '\x55'));
    logo.close();

    SystemClock clock;
    RunView view;
    bool stop = false;
    // Times the mail component apart from the run's own work.
    struct TimedPort final : SmtpPort
    {
        explicit TimedPort(SmtpPort& inner)
            : inner(inner)
        {}
        SendOutcome send(const SmtpSettings& settings, const OutgoingMail& mail) override
        {
            QElapsedTimer t;
            t.start();
            const SendOutcome outcome = inner.send(settings, mail);
            nanoseconds += t.nsecsElapsed();
            return outcome;
        }
        bool closeConnection() override { return inner.closeConnection(); }
        SendOutcome sendSimple(const SmtpSettings& settings,
                               const QString& from,
                               const QString& to,
                               const QString& subject,
                               const QString& body) override
        {
            return inner.sendSimple(settings, from, to, subject, body);
        }
        QString lastErrorText() const override { return inner.lastErrorText(); }
        bool setMessageEndGate(std::function<bool()> gate) override { return inner.setMessageEndGate(std::move(gate)); }
        void setInterruptCheck(std::function<bool()> check) override { inner.setInterruptCheck(std::move(check)); }
        SmtpPort& inner;
        qint64 nanoseconds = 0;
    };
    MailSmtpPort mailPort(std::make_unique<mail::CurlSmtpClient>());
    TimedPort smtp(mailPort);
    RunEnvironment env;
    env.master = &master;
    env.lists = &lists;
    env.dataPath = data;
    env.clock = &clock;
    env.smtp = &smtp;
    env.view = &view;
    env.stopRequested = &stop;
    env.phrase = [](int n) { return GetLMF(n, "sender.lmf"); };
    SendRun run(env);
    QElapsedTimer timer;
    timer.start();
    run.ExecuteProcess(campaign, false, true);
    const double seconds = timer.elapsed() / 1000.0;
    const RunCounters& counters = run.counters();
    files->picture = logo.fileName();
    files->html = body.fileName();
    std::printf("%s, recipients %d: sent %lld, failed %lld, %.1f s (%.1f s in the mail component), %.0f messages/s, "
                "sessions %d, peak memory %ld MB\n",
                where,
                recipients,
                counters.sent,
                counters.failures,
                seconds,
                smtp.nanoseconds / 1e9,
                counters.sent / seconds,
                sink.sessionCount(),
                peakMegabytes());
    lastRate = counters.sent / seconds;
    if (counters.sent != recipients)
        return false;
    if (where[0] != 't')
        return true;
    // The baseline runs while this data folder (its picture and page) still exists. Its rate does not
    // depend on the count, so a memory run's million is not waited for at Python's pace.
    const int baselineCount = std::min(recipients, maxBaselineCount);
    SmtpSink::Options baseOptions;
    baseOptions.keepData = false;
    SmtpSink baseSink(baseOptions);
    if (!baseSink.start(&error))
        return fail(error);
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start("python3",
                 {QStringLiteral(PV_BENCH_DIR "/baseline_smtplib.py"),
                  QString::number(baseSink.port()),
                  QString::number(baselineCount),
                  files->picture,
                  files->html});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return fail("the Python baseline failed");
    const QByteArray out = python.readAllStandardOutput().trimmed();
    const double baseline = out.mid(out.lastIndexOf(' ') + 1).toDouble();
    std::printf("python smtplib baseline, recipients %d: %.0f messages/s (sink got %d); sender on tmpfs is %.1f times "
                "the baseline (target 8)\n",
                baselineCount,
                baseline,
                baseSink.messageCount(),
                baseline > 0 ? lastRate / baseline : 0.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    SetProgramFolder(QStringLiteral(PV_PROGRAM_DIR));
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(QString(argv[i]).toInt());
    if (counts.isEmpty())
        counts = {10000};
    bool ok = true;
    const QString disk = qEnvironmentVariable("TMPDIR", "/var/tmp");
    for (const int count : counts) {
        Campaign files;
        if (count <= maxDiskCount)
            ok = runOnce(count, disk, "disk", &files) && ok;
        ok = runOnce(count, "/dev/shm", "tmpfs", &files) && ok;
    }
    return ok ? 0 : 1;
}
