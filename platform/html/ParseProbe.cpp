#include "platform/html/ParseProbe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace html {

namespace {

using Outcome = Verdict::Outcome;

struct Verdicts
{
    QMutex mutex;
    QString program; // empty: beside the running program
    int patienceMs = ParseProbe::defaultPatienceMs;
    QHash<QByteArray, Verdict> kept; // by the SHA-256 of the page's bytes
};

Verdicts& verdicts()
{
    static Verdicts instance;
    return instance;
}

int patienceMs()
{
    const QMutexLocker lock(&verdicts().mutex);
    return verdicts().patienceMs;
}

// A campaign's pages and their few versions a session: far fewer than this.
constexpr qsizetype maxKept = 1024;

qint64 nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

qint64 ticksPerSecond()
{
    static const qint64 ticks = std::max(1L, ::sysconf(_SC_CLK_TCK));
    return ticks;
}

// The first line of a file of /proc, or nothing when it cannot be read.
QByteArray procLine(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? QByteArray(buffer, got) : QByteArray();
}

// The processor time a process has used, user and system, in nanoseconds; -1 when it cannot be
// read. The scheduler's own count first: the tick counts of /proc/<pid>/stat grow in steps of
// 10 ms, which a process given a small share of a busy core reaches only after many times that.
qint64 processorNanoseconds(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
    if (const QByteArray line = procLine(path); !line.isEmpty()) {
        bool number = false;
        const qint64 nanoseconds = line.left(line.indexOf(' ')).toLongLong(&number);
        if (number)
            return nanoseconds;
    }
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const QByteArray stat = procLine(path);
    // The program's name, in parentheses, may hold blanks and parentheses: the fields follow the
    // last ")", the state (field 3) first; user time is field 14, system time 15.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    bool user = false;
    bool system = false;
    const qint64 ticks = fields[11].toLongLong(&user) + fields[12].toLongLong(&system);
    return user && system ? ticks * (1000000000 / ticksPerSecond()) : -1;
}

enum class Stall
{
    None,
    NoProgress, // its processor time has not grown for the whole patience
    OverBound, // it has used more processor time than its own bound lets it
};

// Watches a running program's processor time.
class Progress
{
public:
    static constexpr int checkEveryMs = 100;

    Progress(pid_t pid, qint64 patienceMs, qint64 maxNanoseconds)
        : m_pid(pid)
        , m_patienceMs(patienceMs)
        , m_maxNanoseconds(maxNanoseconds)
        , m_changed(nowMs())
        , m_checked(m_changed)
    {}

    Stall check()
    {
        const qint64 now = nowMs();
        if (now - m_checked < checkEveryMs)
            return Stall::None;
        m_checked = now;
        if (const qint64 used = processorNanoseconds(m_pid); used > m_used) {
            m_used = used;
            m_changed = now;
        }
        if (m_used > m_maxNanoseconds)
            return Stall::OverBound;
        return now - m_changed >= m_patienceMs ? Stall::NoProgress : Stall::None;
    }

private:
    pid_t m_pid;
    qint64 m_patienceMs;
    qint64 m_maxNanoseconds;
    qint64 m_used = 0;
    qint64 m_changed;
    qint64 m_checked;
};

Verdict failed(const QString& detail)
{
    Verdict verdict;
    verdict.outcome = Outcome::ProbeFailed;
    verdict.detail = detail;
    return verdict;
}

QString errnoText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// Closes a descriptor once, whatever way the function leaves.
struct Descriptor
{
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Starts the program on the page and reads what it says, watching its processor time. The page goes in
// and the answer comes back over one socket, so a program that ends early cannot end this one by
// SIGPIPE (MSG_NOSIGNAL), and a page larger than the socket's buffer does not block either side.
Verdict runProbe(const QString& program, const QByteArray& page)
{
    const QByteArray path = QFile::encodeName(program);
    if (::access(path.constData(), X_OK) != 0) {
        Verdict verdict;
        verdict.outcome = Outcome::NoProbe;
        verdict.detail = program;
        return verdict;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return failed(errnoText(errno));
    Descriptor ours{pair[0]};
    Descriptor theirs{pair[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing of ours stays open in it: no lock file, no database.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray memory = QByteArray::number(ParseProbe::memoryLimitMegabytes);
    const int timeLimit = ParseProbe::timeLimitSeconds(page.size());
    const QByteArray seconds = QByteArray::number(timeLimit);
    char* const arguments[] = {const_cast<char*>(path.constData()),
                               const_cast<char*>(memory.constData()),
                               const_cast<char*>(seconds.constData()),
                               nullptr};
    pid_t pid = 0;
    const int started = posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    theirs.reset();
    if (started != 0)
        return failed(errnoText(started));

    ::fcntl(ours.fd, F_SETFL, ::fcntl(ours.fd, F_GETFL) | O_NONBLOCK);
    // The bound is the processor time the library takes, which the program enforces on itself, so a
    // page is refused for time only once it has used all of it, however busy the machine. The clock
    // here only catches a program that has stopped working.
    Progress progress(pid, patienceMs(), qint64(timeLimit + 2) * 1000000000);
    Stall stall = Stall::None;
    qsizetype sent = 0;
    bool writing = true;
    QByteArray answer;
    for (;;) {
        if (writing && sent == page.size()) {
            ::shutdown(ours.fd, SHUT_WR); // the end of the page
            writing = false;
        }
        if ((stall = progress.check()) != Stall::None)
            break;
        pollfd watch{ours.fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        const int ready = ::poll(&watch, 1, Progress::checkEveryMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (writing && (watch.revents & (POLLOUT | POLLERR))) {
            const ssize_t put =
                ::send(ours.fd, page.constData() + sent, size_t(page.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0)
                sent += put;
            else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                writing = false; // it stopped reading: its end tells why
        }
        if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[256];
            const ssize_t got = ::recv(ours.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0 && answer.size() < 256)
                answer.append(buffer, got);
            else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break; // it has ended, or closed its end
        }
    }
    ours.reset();
    // Having closed its output it is ending; it is held to the same watch all the same.
    int status = 0;
    rusage usage{}; // what it used in all, read as it is reaped
    for (int pause = 100; stall == Stall::None;) {
        const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            return failed(errnoText(errno));
        stall = progress.check();
        ::usleep(useconds_t(pause));
        pause = std::min(pause * 2, 10000);
    }
    if (stall != Stall::None) {
        ::kill(pid, SIGKILL);
        while (::wait4(pid, &status, 0, &usage) < 0) {
            if (errno != EINTR)
                return failed(errnoText(errno));
        }
    }

    Verdict verdict;
    verdict.seconds = timeLimit;
    verdict.bytes = ParseProbe::measuredSize(page);
    // Its own hard bound ends it with SIGKILL a second after SIGXCPU.
    const qint64 usedMicroseconds = qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
                                    usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    const bool usedItsBound = usedMicroseconds >= qint64(timeLimit) * 1000000;
    if (stall == Stall::NoProgress) {
        verdict.outcome = Outcome::NoAnswer;
    } else if (stall == Stall::OverBound || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) ||
               (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && usedItsBound)) {
        verdict.outcome = Outcome::TimedOut;
    } else if (WIFSIGNALED(status)) {
        verdict.outcome = Outcome::Ended;
        verdict.signal = WTERMSIG(status);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        verdict.outcome = Outcome::OutOfMemory;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        bool number = false;
        if (answer.startsWith("depth ") && answer.endsWith('\n'))
            verdict.depth = answer.mid(6).trimmed().toLongLong(&number);
        if (!number)
            return failed(answer.trimmed().isEmpty()
                              ? QStringLiteral("it answered nothing")
                              : QStringLiteral("it answered \"%1\"").arg(QString::fromLatin1(answer.trimmed())));
        verdict.outcome = verdict.depth > ParseProbe::maxDepth ? Outcome::TooDeep : Outcome::Read;
    } else {
        return failed(QStringLiteral("it ended with code %1").arg(WEXITSTATUS(status)));
    }
    return verdict;
}

// The program folder, the test programs' folder too.
QString besideThisProgram()
{
    const QString folder = QCoreApplication::instance()
                               ? QCoreApplication::applicationDirPath()
                               : QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return folder + QStringLiteral("/htmlprobe");
}

} // namespace

QString Verdict::reason() const
{
    switch (outcome) {
    case Outcome::Read:
        break;
    case Outcome::TooLarge:
        return QStringLiteral("is larger than %1 MB (%2 bytes), more than the HTML reader takes")
            .arg(ParseProbe::maxBytes >> 20)
            .arg(bytes);
    case Outcome::TooDeep:
        return QStringLiteral("nests its elements deeper than %1 levels").arg(ParseProbe::maxDepth);
    case Outcome::Ended:
        return QStringLiteral("cannot be read by the HTML library: reading it ended the library's process (%1)")
            .arg(QString::fromLocal8Bit(strsignal(signal)));
    case Outcome::TimedOut:
        return QStringLiteral("takes the HTML library longer than %1 seconds to read").arg(seconds);
    case Outcome::OutOfMemory:
        return QStringLiteral("needs more than %1 MB of memory for the HTML library to read it")
            .arg(ParseProbe::memoryLimitMegabytes);
    case Outcome::NoProbe:
        return QStringLiteral("cannot be checked: the program that checks HTML pages is missing (%1)").arg(detail);
    case Outcome::ProbeFailed:
        return QStringLiteral("cannot be checked: the program that checks HTML pages did not run (%1)").arg(detail);
    case Outcome::NoAnswer:
        return QStringLiteral("cannot be checked: the program that checks HTML pages did not answer");
    }
    return {};
}

qsizetype ParseProbe::measuredSize(const QByteArray& page)
{
    qsizetype size = page.size();
    for (qsizetype at = page.indexOf('\n'); at >= 0; at = page.indexOf('\n', at + 1))
        if (at > 0 && page[at - 1] == '\r')
            --size;
    return size;
}

Verdict ParseProbe::judge(const QByteArray& page, qsizetype writtenSize)
{
    // A page read from a file keeps the verdict its file's size earned it, however it is read again.
    const QByteArray key = QCryptographicHash::hash(page, QCryptographicHash::Sha256);
    Verdicts& all = verdicts();
    QString setting;
    {
        const QMutexLocker lock(&all.mutex);
        if (const auto kept = all.kept.constFind(key); kept != all.kept.cend())
            return *kept;
        setting = all.program;
    }
    if (const qsizetype size = writtenSize >= 0 ? writtenSize : measuredSize(page); size > maxBytes) {
        Verdict verdict;
        verdict.outcome = Outcome::TooLarge;
        verdict.bytes = size;
        return verdict;
    }
    const Verdict verdict = runProbe(setting.isEmpty() ? besideThisProgram() : setting, page);
    // A missing, failing or stopped program says nothing of the page: asked again, once it works.
    if (verdict.outcome != Outcome::NoProbe && verdict.outcome != Outcome::ProbeFailed &&
        verdict.outcome != Outcome::NoAnswer) {
        const QMutexLocker lock(&all.mutex);
        if (all.program == setting) {
            if (all.kept.size() >= maxKept)
                all.kept.clear();
            all.kept.insert(key, verdict);
        }
    }
    return verdict;
}

QString ParseProbe::program()
{
    const QMutexLocker lock(&verdicts().mutex);
    return verdicts().program.isEmpty() ? besideThisProgram() : verdicts().program;
}

void ParseProbe::setProgram(const QString& path)
{
    Verdicts& all = verdicts();
    const QMutexLocker lock(&all.mutex);
    all.program = path;
    all.kept.clear();
}

void ParseProbe::setPatienceMs(int milliseconds)
{
    const QMutexLocker lock(&verdicts().mutex);
    verdicts().patienceMs = milliseconds > 0 ? milliseconds : defaultPatienceMs;
}

} // namespace html
