// bench_sender [recipients] [rounds]: the real `sender` program (start-up and memory included) sends a
// campaign of 10 KB HTML and a picture to the SMTP sink on 127.0.0.1, with its data folder on tmpfs
// (/dev/shm), on a quiet disk (TMPDIR, else /var/tmp) and on that disk while two writers sync beside
// it. Beside each figure its baseline from the same round: the wire limit (a plain C client writing
// the exact bytes the program produced to the same sink, lockstep, one write per command and one for
// message and "."), and the Python smtplib client run by /usr/bin/python3. Medians of the rounds,
// interleaved (default 10,000 recipients, 3 rounds).
#include "common/core/Schema.h"
#include "fixtures/SmtpSink.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int maxBaselineCount = 20000;

struct Figure
{
    double rate = 0; // messages per second
    double cpuMicros = 0; // CPU per message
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

// A data folder as the program finds it under HOME, with one list and one campaign; the campaign ID.
qint64 prepare(const QString& home, int recipients, QString* pictureFile, QString* htmlFile)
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

    QString html = "<html><body><img src=\"images/logo.gif\"><p>Dear {FirstName} {LastName},</p>";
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

// Runs the program on a fresh copy of the data folder below `base`; wall time, its CPU and memory.
bool runSender(const QString& base, int recipients, SmtpSink& sink, Figure* figure)
{
    QTemporaryDir home(base + "/pv-bench-XXXXXX");
    QString picture;
    QString html;
    const qint64 campaign = prepare(home.path(), recipients, &picture, &html);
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
    QList<QByteArray> environment = {"HOME=" + home.path().toUtf8(),
                                     "XDG_DATA_HOME=" + home.path().toUtf8() + "/.local/share",
                                     "XDG_CONFIG_HOME=" + home.path().toUtf8() + "/.config",
                                     "QT_QPA_PLATFORM=offscreen",
                                     "POSTVANE_SHOW=hide",
                                     "XDG_RUNTIME_DIR=" + home.path().toUtf8(),
                                     "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};
    const int before = sink.messageCount();
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, envp.data()) != 0)
        return fail("cannot start " + QString::fromUtf8(program));
    // The high-water mark of the program's own memory, read while it runs: the resource usage at its
    // end would include this process's memory, which the program shared until it started.
    long peakKilobytes = 0;
    int status = 0;
    rusage usage = {};
    while (true) {
        QFile proc(QString("/proc/%1/status").arg(pid));
        if (proc.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : proc.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    peakKilobytes = std::max(peakKilobytes, line.mid(6).trimmed().split(' ').first().toLong());
        }
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended < 0)
            return fail("lost the program");
        ::usleep(20 * 1000);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const int sent = sink.messageCount() - before;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sent != recipients)
        return fail(QString("the program sent %1 of %2 (status %3)").arg(sent).arg(recipients).arg(status));
    const double cpu =
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figure->rate = sent / seconds;
    figure->cpuMicros = cpu * 1e6 / sent;
    figure->peakMegabytes = peakKilobytes / 1024;
    return true;
}

double threadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The wire limit: the messages as the sink received them, sent again by plain socket calls.
bool runWireClient(const QList<SmtpSink::Message>& messages, int port, Figure* figure)
{
    // Dot-stuffed with "." added beforehand, as a client holding its bytes ready would.
    QList<QByteArray> commands;
    QList<QByteArray> bodies;
    for (const SmtpSink::Message& message : messages) {
        QByteArray envelope = "MAIL FROM:<" + message.from.toUtf8() + ">\r\n";
        for (const QString& to : message.recipients)
            envelope += "RCPT TO:<" + to.toUtf8() + ">\r\n";
        commands << envelope;
        QByteArray body = message.data;
        body.replace("\r\n.", "\r\n..");
        if (body.startsWith('.'))
            body.prepend('.');
        bodies << body + ".\r\n";
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("the wire client cannot connect");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buffer[4096];
    // Reads one reply (its last line begins "NNN ").
    const auto reply = [&] {
        QByteArray got;
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            got.append(buffer, n);
            const qsizetype last = got.lastIndexOf("\r\n", got.size() - 3);
            const QByteArray line = got.mid(last < 0 ? 0 : last + 2);
            if (got.endsWith("\r\n") && line.size() >= 4 && line[3] == ' ')
                return line[0] == '2' || line[0] == '3';
        }
    };
    const auto send = [&](const QByteArray& bytes) {
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && reply();
    };
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuSeconds();
    bool ok = reply() && send("EHLO bench\r\n");
    for (qsizetype i = 0; ok && i < commands.size(); ++i) {
        for (const QByteArray& line : commands[i].split('\n')) {
            if (ok && !line.isEmpty())
                ok = send(line + '\n');
        }
        ok = ok && send("DATA\r\n") && send(bodies[i]);
    }
    ok = ok && send("QUIT\r\n");
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = threadCpuSeconds() - cpuBefore;
    ::close(fd);
    if (!ok)
        return fail("the wire client was refused");
    figure->rate = commands.size() / seconds;
    figure->cpuMicros = cpu * 1e6 / commands.size();
    return true;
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

double runPython(int port, int count, const QString& picture, const QString& html)
{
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
    const QByteArray out = python.readAllStandardOutput().trimmed();
    return out.mid(out.lastIndexOf(' ') + 1).toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const QString disk = qEnvironmentVariable("TMPDIR", "/var/tmp");

    SmtpSink::Options quiet;
    quiet.keepData = false;
    SmtpSink sink(quiet);
    SmtpSink capture; // keeps what the program sent, for the wire client
    QString error;
    if (!sink.start(&error) || !capture.start(&error))
        return fail(error), 1;
    Figure captured;
    if (!runSender("/dev/shm", recipients, capture, &captured))
        return 1;
    const QList<SmtpSink::Message> messages = capture.messages();
    QTemporaryDir files("/dev/shm/pv-bench-files-XXXXXX");
    QString picture;
    QString html;
    if (prepare(files.path(), 1, &picture, &html) == 0)
        return 1;

    QList<double> tmpfsRate, tmpfsCpu, diskRate, contendedRate, wireRate, wireCpu, pythonRate;
    long peak = 0;
    for (int round = 0; round < rounds; ++round) {
        Figure tmpfs, quietDisk, contended, wire;
        if (!runWireClient(messages, sink.port(), &wire) || !runSender("/dev/shm", recipients, sink, &tmpfs) ||
            !runSender(disk, recipients, sink, &quietDisk))
            return 1;
        {
            DiskContention writers(disk);
            if (!runSender(disk, recipients, sink, &contended))
                return 1;
        }
        const double python = runPython(sink.port(), std::min(recipients, maxBaselineCount), picture, html);
        wireRate << wire.rate;
        wireCpu << wire.cpuMicros;
        tmpfsRate << tmpfs.rate;
        tmpfsCpu << tmpfs.cpuMicros;
        diskRate << quietDisk.rate;
        contendedRate << contended.rate;
        pythonRate << python;
        peak = std::max(peak, tmpfs.peakMegabytes);
        std::printf("round %d: wire %.0f, tmpfs %.0f, disk %.0f, contended disk %.0f, python %.0f messages/s; sender "
                    "CPU %.0f / %.0f / %.0f us/message, peak memory %ld / %ld / %ld MB\n",
                    round + 1,
                    wire.rate,
                    tmpfs.rate,
                    quietDisk.rate,
                    contended.rate,
                    python,
                    tmpfs.cpuMicros,
                    quietDisk.cpuMicros,
                    contended.cpuMicros,
                    tmpfs.peakMegabytes,
                    quietDisk.peakMegabytes,
                    contended.peakMegabytes);
    }
    const double wire = median(wireRate);
    const double tmpfs = median(tmpfsRate);
    std::printf("recipients %d, medians of %d rounds:\n", recipients, rounds);
    std::printf("  wire limit (plain C client, same bytes, same sink): %.0f messages/s, CPU %.0f us/message\n",
                wire,
                median(wireCpu));
    std::printf("  sender on tmpfs: %.0f messages/s = %.2f of the wire limit (target 0.5); CPU %.0f us/message = "
                "%.1f times the plain client (target < 2.5); peak memory %ld MB\n",
                tmpfs,
                tmpfs / wire,
                median(tmpfsCpu),
                median(tmpfsCpu) / median(wireCpu),
                peak);
    std::printf("  sender on a quiet disk: %.0f messages/s = %.2f of the wire limit (target 0.5)\n",
                median(diskRate),
                median(diskRate) / wire);
    std::printf("  sender on a contended disk: %.0f messages/s = %.2f of tmpfs (target 0.8)\n",
                median(contendedRate),
                median(contendedRate) / tmpfs);
    std::printf("  python smtplib (/usr/bin/python3): %.0f messages/s; sender on tmpfs is %.1f times it\n",
                median(pythonRate),
                median(pythonRate) > 0 ? tmpfs / median(pythonRate) : 0.0);
    return 0;
}
