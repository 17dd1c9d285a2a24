// bench_sender [recipients] [rounds]: the real `sender` program sends a campaign of 10 KB HTML and a
// picture to SMTP sinks on 127.0.0.1: one that offers PIPELINING and one that does not, with its data
// folder on tmpfs (/dev/shm), on tmpfs with every sync delayed 300 ms (slow_sync.c preloaded), on a
// quiet disk (TMPDIR, else /var/tmp) and on that disk while two writers sync beside it; and pages
// its charset cannot hold, with and without a <meta> declaring it (one of many attributes too),
// against the plain one. The baselines run in the same rounds: the wire client (wire_client.c, the
// program's own recorded bytes sent the way the program sends them: pipelined where the sink offers
// it, acknowledging at once before a wait) and the Python smtplib client run by /usr/bin/python3.
// How each side is timed, the same way for each:
// - against a baseline: by the sink (BenchSink), from its acceptance of the connection to its reply to
//   the last message, both the clock and the client's CPU (all its threads, read through the process's
//   CPU clock), so the program's start-up, the wire client's reading of its recording and its copy
//   into memory, and whatever either does after the last reply count on neither side;
// - the disks against tmpfs: the whole run, from start to exit, since its syncs at start and close
//   count.
// The sides run interleaved, each round starting one side later; the figures are medians of the
// per-round ratios, with the load average beside each figure (default 10,000 recipients, 3 rounds).
#include "BenchSink.h"
#include "common/core/Schema.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int maxBaselineCount = 20000;
// The sink writing replies apart waits a few milliseconds a reply: a smaller run says as much.
constexpr int maxSplitReplyCount = 500;

struct Figure
{
    double rate = 0; // messages per second, from the connection to the reply to the last message
    double runRate = 0; // messages per second, from the program's start to its exit
    double cpuMicros = 0; // CPU per message, from the connection to the reply to the last message
    long peakMegabytes = 0;
};

bool fail(const QString& what)
{
    std::fprintf(stderr, "bench_sender: %s\n", qPrintable(what));
    return false;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The campaign's page: the plain one; one with characters its charset (ISO-8859-1) cannot hold, so
// every message goes in UTF-8; the same declaring that charset in a <meta>, which each message then
// names its own in; the same whose <meta> holds as many attributes as fill the page instead of text.
enum class Page
{
    Plain,
    OutsideCharset,
    DeclaringCharset,
    ManyAttributeMeta,
};

// A data folder as the program finds it under HOME, with one list and one campaign; the campaign ID.
qint64 prepare(const QString& home, int recipients, QString* pictureFile, QString* htmlFile, Page page = Page::Plain)
{
    const QString data = home + "/.local/share/Postvane";
    for (const char* sub : {"temporary", "debug", "content", "logs", "www/images"})
        QDir().mkpath(data + '/' + sub);
    const QString program = QStringLiteral(PV_PROGRAM_DIR);
    if (!QFile::copy(program + "/velmoran.tem", data + "/velmoran.sto") ||
        !QFile::copy(program + "/velmoranlists.tem", data + "/velmoranlists.sto"))
        return fail("the seeds are missing in " + program), 0;
    QFile::setPermissions(data + "/velmoran.sto", QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(data + "/velmoranlists.sto", QFile::ReadOwner | QFile::WriteOwner);
    db::Connection master;
    db::Connection lists;
    QString error;
    if (!master.open(data + "/velmoran.sto", &error) || !lists.open(data + "/velmoranlists.sto", &error) ||
        !schema::createListTable(lists, "Bench", &error))
        return fail(error), 0;
    {
        db::Transaction txn(lists);
        db::Statement insert(lists, "insert into Bench (EmailAddress, FirstName, LastName, Numeric1) values (?,?,?,?)");
        for (int i = 1; i <= recipients; ++i) {
            insert.bind(1, QString("user%1@example.org").arg(i)).bind(2, "First").bind(3, "Last").bind(4, i * 1.5);
            if (!insert.run(&error))
                return fail(error), 0;
            insert.reset();
        }
        if (!txn.commit(&error))
            return fail(error), 0;
    }
    if (!db::execute(
            master,
            "update tblConfiguration set SMTPConnectionCycle=0, EnableBouncedEmail=0, EnableUnsubscribeEmail=0",
            {},
            &error) ||
        !db::execute(master,
                     "insert into tblCampaigns (CampaignName, ListName, FromAddress, FromName, Subject,"
                     " PlainTextMessage, MessagesPerHour) values ('Bench', 'Bench', 'news@example.org', 'News',"
                     " 'Hello {FirstName}', 'Dear {FirstName} {LastName}, {Numeric1}~2 {UNSUBSCRIBE}', 0)",
                     {},
                     &error))
        return fail(error), 0;
    const qint64 campaign = master.lastInsertId();

    QString html = "<html><body>";
    if (page == Page::DeclaringCharset || page == Page::ManyAttributeMeta) {
        html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"";
        // On lines of their own now and then, as a long line would be sent another way.
        for (int i = 0; page == Page::ManyAttributeMeta && html.size() < 10 * 1024; ++i)
            html += QString(i % 16 == 0 ? "\na%1" : " a%1").arg(i);
        html += "></head><body>";
    }
    html += "<img src=\"images/logo.gif\"><p>Dear {FirstName} {LastName},</p>";
    if (page != Page::Plain)
        html += QString::fromUtf8("<p>\u201cNews\u201d \u2014 from 5 \u20ac</p>\n");
    while (html.size() < 10 * 1024)
        html += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p>\n";
    html += "<p>{UNSUBSCRIBE \"unsubscribe\"}</p></body></html>";
    QFile body(data + QString("/content/%1.html").arg(campaign));
    QFile logo(data + "/www/images/logo.gif");
    if (!body.open(QIODevice::WriteOnly) || !logo.open(QIODevice::WriteOnly))
        return fail("cannot write the content files"), 0;
    body.write(html.toUtf8());
    logo.write(QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + QByteArray(2000, '\x55'));
    *pictureFile = logo.fileName();
    *htmlFile = body.fileName();
    return campaign;
}

// Runs a program that sends `expected` messages to `sink`: its rate and CPU over its sending, as the
// sink timed them, its rate from start to exit and its memory.
bool runProgram(
    const QList<QByteArray>& arguments, QList<QByteArray> environment, BenchSink& sink, int expected, Figure* figure)
{
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    const int before = sink.messageCount();
    sink.watch(expected, true);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return fail("cannot start " + QString::fromUtf8(arguments[0]));
    sink.setClient(pid);
    // The high-water mark of the program's own memory, read while it runs: the resource usage at its
    // end would include this process's memory, which the program shared until it started.
    long peakKilobytes = 0;
    int status = 0;
    while (true) {
        QFile proc(QString("/proc/%1/status").arg(pid));
        if (proc.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : proc.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    peakKilobytes = std::max(peakKilobytes, line.mid(6).trimmed().split(' ').first().toLong());
        }
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0)
            return fail("lost the program");
        ::usleep(5 * 1000);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const int sent = sink.messageCount() - before;
    const BenchSink::Span span = sink.span();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sent != expected || span.seconds <= 0 || span.cpuSeconds < 0)
        return fail(QString("%1 sent %2 of %3 (status %4)")
                        .arg(QString::fromUtf8(arguments[0]))
                        .arg(sent)
                        .arg(expected)
                        .arg(status));
    figure->rate = sent / span.seconds;
    figure->cpuMicros = span.cpuSeconds * 1e6 / sent;
    figure->runRate = sent / seconds;
    figure->peakMegabytes = peakKilobytes / 1024;
    return true;
}

// Runs the program on a fresh copy of the data folder below `base`, with `extra` in its environment.
bool runSender(const QString& base,
               int recipients,
               BenchSink& sink,
               Figure* figure,
               const QList<QByteArray>& extra = {},
               Page page = Page::Plain)
{
    QTemporaryDir home(base + "/pv-bench-XXXXXX");
    QString picture;
    QString html;
    const qint64 campaign = prepare(home.path(), recipients, &picture, &html, page);
    if (campaign == 0)
        return false;
    const QString data = home.path() + "/.local/share/Postvane";
    {
        db::Connection master;
        QString error;
        if (!master.open(data + "/velmoran.sto", &error) ||
            !db::execute(
                master, "update tblConfiguration set SMTPServer=?", {QString("127.0.0.1:%1").arg(sink.port())}, &error))
            return fail(error);
    }
    const QByteArray program = QByteArray(PV_PROGRAM_DIR) + "/sender";
    const QByteArray argument = QStringLiteral("%1").arg(campaign, 6, 10, QLatin1Char('0')).toLatin1() + "0";
    const QByteArray homePath = home.path().toUtf8();
    // For a profile: PV_BENCH_SENDER_PREFIX names a program (and its arguments) the sender runs under.
    QList<QByteArray> command = qgetenv("PV_BENCH_SENDER_PREFIX").split(' ');
    command.removeAll(QByteArray());
    command << program << argument;
    return runProgram(command,
                      QList<QByteArray>{"HOME=" + homePath,
                                        "XDG_DATA_HOME=" + homePath + "/.local/share",
                                        "XDG_CONFIG_HOME=" + homePath + "/.config",
                                        "QT_QPA_PLATFORM=offscreen",
                                        "POSTVANE_SHOW=hide",
                                        "XDG_RUNTIME_DIR=" + homePath,
                                        "PATH=/usr/bin:/bin"} +
                          extra,
                      sink,
                      recipients,
                      figure);
}

// The wire client sends the program's recorded session again.
bool runWireClient(const QString& recording, int messages, BenchSink& sink, Figure* figure)
{
    return runProgram(
        {PV_WIRE_CLIENT, QByteArray::number(sink.port()), recording.toUtf8(), QByteArray::number(messages)},
        {"PATH=/usr/bin:/bin"},
        sink,
        messages,
        figure);
}

// Two writers syncing beside the run, as other programs on a busy disk would; stopped by their ids.
class DiskContention
{
public:
    explicit DiskContention(const QString& folder)
    {
        for (int i = 0; i < 2; ++i) {
            const QByteArray script = "while true; do dd if=/dev/zero of='" + folder.toUtf8() + "/pv-contend-" +
                                      QByteArray::number(i) + "' bs=1M count=64 conv=fdatasync status=none; done";
            char* argv[] = {
                const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.data()), nullptr};
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
            pid_t pid = 0;
            if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ) == 0)
                m_groups.push_back(pid);
            posix_spawnattr_destroy(&attributes);
        }
        m_folder = folder;
        ::usleep(500 * 1000); // the writers are under way
    }
    ~DiskContention()
    {
        for (const pid_t group : m_groups) {
            ::kill(-group, SIGTERM);
            ::waitpid(group, nullptr, 0);
        }
        for (int i = 0; i < 2; ++i)
            QFile::remove(m_folder + "/pv-contend-" + QString::number(i));
    }

private:
    std::vector<pid_t> m_groups;
    QString m_folder;
};

// The interpreter the Python sides run, with its version.
QString pythonVersion()
{
    QProcess python;
    python.start("/usr/bin/python3", {"--version"});
    if (!python.waitForFinished(10000))
        return "unknown";
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).trimmed();
}

// smtplib sends `count` messages; its rate from the connection to the last reply, as the sink timed it.
double runPython(BenchSink& sink, int count, const QString& picture, const QString& html)
{
    const int before = sink.messageCount();
    sink.watch(count, false);
    const int port = sink.port();
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start("/usr/bin/python3",
                 {QStringLiteral(PV_BENCH_DIR "/baseline_smtplib.py"),
                  QString::number(port),
                  QString::number(count),
                  picture,
                  html});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return fail("the Python baseline failed"), 0;
    const int sent = sink.messageCount() - before;
    const double seconds = sink.span().seconds;
    if (sent != count || seconds <= 0)
        return fail(QString("the Python baseline sent %1 of %2").arg(sent).arg(count)), 0;
    return sent / seconds;
}

QString loadText()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3)
        return "unknown";
    return QString("%1 %2 %3 (%4 CPUs)")
        .arg(load[0], 0, 'f', 2)
        .arg(load[1], 0, 'f', 2)
        .arg(load[2], 0, 'f', 2)
        .arg(QThread::idealThreadCount());
}

// One side of a round: what runs, and where its figure goes.
struct Side
{
    Side(const char* name, std::function<bool(Figure*)> run)
        : name(name)
        , run(std::move(run))
    {}
    const char* name;
    std::function<bool(Figure*)> run;
    QList<Figure> figures;
};

// Medians of per-round ratios of two sides' figures.
double medianRatio(const Side& top, const Side& bottom, double Figure::*field)
{
    QList<double> ratios;
    for (qsizetype i = 0; i < top.figures.size() && i < bottom.figures.size(); ++i)
        if (bottom.figures[i].*field > 0)
            ratios << top.figures[i].*field / (bottom.figures[i].*field);
    return median(ratios);
}

double medianOf(const Side& side, double Figure::*field)
{
    QList<double> values;
    for (const Figure& figure : side.figures)
        values << figure.*field;
    return median(values);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const QString disk = qEnvironmentVariable("TMPDIR", "/var/tmp");
    std::printf("load average at the start: %s\n", qPrintable(loadText()));

    // The program's own session, recorded by a sink that offers PIPELINING, for the wire client.
    QTemporaryDir files("/dev/shm/pv-bench-files-XXXXXX");
    const QString recording = files.path() + "/session.smtp";
    BenchSink::Options offering;
    offering.offerPipelining = true;
    BenchSink::Options recordingOptions = offering;
    recordingOptions.recordFile = recording.toStdString();
    BenchSink lockstep({}); // offers no PIPELINING
    BenchSink recorder(recordingOptions);
    BenchSink pipelining(offering);
    // The shape that stalls a client delaying its acknowledgements: each reply in its own packet.
    BenchSink::Options apart = offering;
    apart.writeRepliesApart = true;
    BenchSink splitReplies(apart);
    std::string error;
    for (BenchSink* sink : {&lockstep, &recorder, &pipelining, &splitReplies})
        if (!sink->start(&error))
            return fail(QString::fromStdString(error)), 1;
    Figure captured;
    if (!runSender("/dev/shm", recipients, recorder, &captured))
        return 1;
    QString picture;
    QString html;
    if (prepare(files.path(), 1, &picture, &html) == 0)
        return 1;

    // A slow disk: every sync of the program waits 300 ms (PV_SYNC_LOG, when set, names each one).
    QList<QByteArray> slowDisk = {"LD_PRELOAD=" PV_SLOW_SYNC, "PV_SYNC_DELAY_MS=300"};
    if (qEnvironmentVariableIsSet("PV_SYNC_LOG"))
        slowDisk << "PV_SYNC_LOG=" + qgetenv("PV_SYNC_LOG");
    const int pythonCount = std::min(recipients, maxBaselineCount);
    const auto sender = [&](BenchSink& sink, int count) {
        return [&, server = &sink, count](Figure* f) { return runSender("/dev/shm", count, *server, f); };
    };
    const auto wire = [&](BenchSink& sink, int count) {
        return [&, server = &sink, count](Figure* f) { return runWireClient(recording, count, *server, f); };
    };
    Side senderPipelined{"sender, sink with PIPELINING", sender(pipelining, recipients)};
    Side wirePipelined{"wire client, sink with PIPELINING", wire(pipelining, recipients)};
    const int splitCount = std::min(recipients, maxSplitReplyCount);
    Side senderSplit{"sender, sink writing each reply apart", sender(splitReplies, splitCount)};
    Side wireSplit{"wire client, sink writing each reply apart", wire(splitReplies, splitCount)};
    Side senderLockstep{"sender, sink without PIPELINING", sender(lockstep, recipients)};
    Side wireLockstep{"wire client, sink without PIPELINING", wire(lockstep, recipients)};
    Side senderSlowDisk{"sender, syncs delayed 300 ms",
                        [&](Figure* f) { return runSender("/dev/shm", recipients, lockstep, f, slowDisk); }};
    Side senderDisk{"sender, quiet disk", [&](Figure* f) { return runSender(disk, recipients, lockstep, f); }};
    Side senderContended{"sender, contended disk", [&](Figure* f) {
                             DiskContention writers(disk);
                             return runSender(disk, recipients, lockstep, f);
                         }};
    Side senderOutside{"sender, page its charset cannot hold", [&](Figure* f) {
                           return runSender("/dev/shm", recipients, lockstep, f, {}, Page::OutsideCharset);
                       }};
    Side senderDeclaring{"sender, page declaring a charset it cannot hold", [&](Figure* f) {
                             return runSender("/dev/shm", recipients, lockstep, f, {}, Page::DeclaringCharset);
                         }};
    Side senderManyAttributes{
        "sender, page declaring a charset it cannot hold in a <meta> of many attributes",
        [&](Figure* f) { return runSender("/dev/shm", recipients, lockstep, f, {}, Page::ManyAttributeMeta); }};
    Side python{"python smtplib", [&](Figure* f) {
                    f->rate = runPython(lockstep, pythonCount, picture, html);
                    return f->rate > 0;
                }};
    std::vector<Side*> sides = {&senderPipelined,
                                &wirePipelined,
                                &senderSplit,
                                &wireSplit,
                                &senderLockstep,
                                &wireLockstep,
                                &senderSlowDisk,
                                &senderDisk,
                                &senderContended,
                                &senderOutside,
                                &senderDeclaring,
                                &senderManyAttributes,
                                &python};
    // PV_BENCH_SIDES: only the sides whose names hold it, or one of its texts between "|", for a
    // profile of one of them or a comparison of a few.
    if (const QByteArray only = qgetenv("PV_BENCH_SIDES"); !only.isEmpty()) {
        const QList<QByteArray> texts = only.split('|');
        std::erase_if(sides, [&](const Side* side) {
            return std::none_of(texts.begin(), texts.end(), [&](const QByteArray& text) {
                return QByteArray(side->name).contains(text);
            });
        });
    }
    const QString python3 = pythonVersion();
    std::printf("python sides: /usr/bin/python3 (%s)\n", qPrintable(python3));

    // Each round starts one side later, so no side always runs first or after the same one.
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& side = *sides[(i + size_t(round)) % sides.size()];
            const QString load = loadText();
            Figure figure;
            if (!side.run(&figure))
                return 1;
            side.figures << figure;
            if (&side == &python)
                std::printf("round %d, %s: %.0f messages/s from the connection (load before %s)\n",
                            round + 1,
                            side.name,
                            figure.rate,
                            qPrintable(load));
            else
                std::printf("round %d, %s: %.0f messages/s from the connection, %.0f from start to exit, CPU %.0f "
                            "us/message (load before %s)\n",
                            round + 1,
                            side.name,
                            figure.rate,
                            figure.runRate,
                            figure.cpuMicros,
                            qPrintable(load));
            std::fflush(stdout);
        }
    }

    constexpr auto rate = &Figure::rate;
    constexpr auto runRate = &Figure::runRate;
    constexpr auto cpu = &Figure::cpuMicros;
    std::printf("recipients %d, %d rounds, medians of the per-round ratios; load average at the end: %s\n",
                recipients,
                rounds,
                qPrintable(loadText()));
    // A figure of a side that did not run (PV_BENCH_SIDES) is none: its line says so instead.
    const auto ran = [](std::initializer_list<const Side*> used) {
        for (const Side* side : used) {
            if (!side->figures.isEmpty())
                continue;
            if (side == *used.begin())
                std::printf("  %s: not run\n", side->name);
            else
                std::printf("  %s: not compared, \"%s\" not run\n", (*used.begin())->name, side->name);
            return false;
        }
        return true;
    };
    const auto against = [&](const Side& program, const Side& wire, const char* target) {
        if (!ran({&program, &wire}))
            return;
        std::printf("  %s: %.0f messages/s, CPU %.0f us/message; %s: %.0f messages/s, CPU %.0f us/message\n"
                    "    = %.2f of the wire client (target %s), CPU %.1f times its own (target < 3)\n",
                    program.name,
                    medianOf(program, rate),
                    medianOf(program, cpu),
                    wire.name,
                    medianOf(wire, rate),
                    medianOf(wire, cpu),
                    medianRatio(program, wire, rate),
                    target,
                    medianRatio(program, wire, cpu));
    };
    std::printf("  against the wire client, each side's time and CPU taken by the sink from its acceptance of the "
                "connection to its reply to the last message:\n");
    against(senderPipelined, wirePipelined, "0.5");
    against(senderSplit, wireSplit, "0.5");
    against(senderLockstep, wireLockstep, "0.5");
    std::printf("  the disks, each run timed from start to exit:\n");
    if (ran({&senderSlowDisk, &senderLockstep}))
        std::printf("  %s: %.0f messages/s = %.2f of no delay (target 0.8)\n",
                    senderSlowDisk.name,
                    medianOf(senderSlowDisk, runRate),
                    medianRatio(senderSlowDisk, senderLockstep, runRate));
    if (ran({&senderDisk, &senderLockstep}))
        std::printf("  %s: %.0f messages/s = %.2f of tmpfs\n",
                    senderDisk.name,
                    medianOf(senderDisk, runRate),
                    medianRatio(senderDisk, senderLockstep, runRate));
    if (ran({&senderContended, &senderLockstep}))
        std::printf("  %s: %.0f messages/s = %.2f of tmpfs (target 0.8)\n",
                    senderContended.name,
                    medianOf(senderContended, runRate),
                    medianRatio(senderContended, senderLockstep, runRate));
    std::printf("  the page, each run timed by the sink without PIPELINING, against the plain page (%s):\n",
                senderLockstep.name);
    for (const Side* page : {&senderOutside, &senderDeclaring, &senderManyAttributes})
        if (ran({page, &senderLockstep}))
            std::printf("  %s: %.0f messages/s, CPU %.0f us/message = %.2f of the plain page (target 0.9), CPU "
                        "%.2f times its own\n",
                        page->name,
                        medianOf(*page, rate),
                        medianOf(*page, cpu),
                        medianRatio(*page, senderLockstep, rate),
                        medianRatio(*page, senderLockstep, cpu));
    if (ran({&python, &senderLockstep}))
        std::printf("  %s (/usr/bin/python3, %s, %d messages, timed by the sink from its connection to the last "
                    "reply): %.0f messages/s; sender without PIPELINING is %.1f times it\n",
                    python.name,
                    qPrintable(python3),
                    pythonCount,
                    medianOf(python, rate),
                    medianRatio(senderLockstep, python, rate));
    if (ran({&senderLockstep})) {
        long peak = 0;
        for (const Figure& figure : senderLockstep.figures)
            peak = std::max(peak, figure.peakMegabytes);
        std::printf("  sender's peak memory %ld MB\n", peak);
    }
    return 0;
}
