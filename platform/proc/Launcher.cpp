#include "platform/proc/Launcher.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace proc {

namespace {

// Messages the started side sends back through the close-on-exec pipe.
enum class Report : int
{
    Pid = 1, // the grandchild's pid, from the intermediate child
    ExecFailed = 2, // errno of a failed chdir or exec, from the grandchild
};

struct Message
{
    Report kind;
    int value;
};

void writeAll(int fd, const Message& message)
{
    const char* data = reinterpret_cast<const char*>(&message);
    size_t left = sizeof message;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= size_t(n);
    }
}

// Marks every descriptor above stderr close-on-exec, so the program inherits none of ours (a lock
// inherited by a child would outlive our process).
void closeOnExecAbove2()
{
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0)
        return;
#endif
    struct rlimit limit
    {
    };
    rlim_t top = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
        top = limit.rlim_cur;
    for (int fd = 3; fd < int(top); ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

LaunchResult failure(int errorNumber, const QString& text = {})
{
    LaunchResult result;
    result.errorNumber = errorNumber;
    result.errorText = text.isEmpty() ? QString::fromLocal8Bit(std::strerror(errorNumber)) : text;
    return result;
}

// Texts as the NUL-ended array exec takes; the first argument keeps its file-name encoding.
class CStrings
{
public:
    CStrings(const QStringList& texts, bool firstIsFileName)
    {
        for (qsizetype i = 0; i < texts.size(); ++i)
            m_store.push_back(i == 0 && firstIsFileName ? QFile::encodeName(texts[i]) : texts[i].toLocal8Bit());
        for (QByteArray& text : m_store)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    char** pointers() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_store;
    std::vector<char*> m_pointers;
};

// What the child needs, prepared before the fork.
struct ChildStart
{
    QByteArray program;
    QByteArray folder;
    bool idlePriority = false;
    char** argv = nullptr;
    char** envp = nullptr;
};

// In the child of the fork, async-signal-safe calls only. The intermediate child: a session of its
// own, then the real child, then gone at once so the real child is adopted and reaped by init; the
// caller never waits for it.
[[noreturn]] void startDetached(const ChildStart& start, int reportFd)
{
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
        writeAll(reportFd, {Report::ExecFailed, errno});
        ::_exit(127);
    }
    if (grandchild > 0) {
        writeAll(reportFd, {Report::Pid, int(grandchild)});
        ::_exit(0);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    if (!start.folder.isEmpty() && ::chdir(start.folder.constData()) != 0) {
        writeAll(reportFd, {Report::ExecFailed, errno});
        ::_exit(127);
    }
    if (start.idlePriority)
        ::setpriority(PRIO_PROCESS, 0, 19);
    closeOnExecAbove2();
    ::execve(start.program.constData(), start.argv, start.envp);
    writeAll(reportFd, {Report::ExecFailed, errno});
    ::_exit(127);
}

struct ChildReport
{
    int pid = 0;
    int execError = 0;
};

// Reads the started side's messages until both children closed the pipe.
ChildReport readReports(int fd)
{
    ChildReport report;
    Message message{};
    size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&message) + have, sizeof message - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += size_t(n);
        if (have < sizeof message)
            continue;
        have = 0;
        if (message.kind == Report::Pid)
            report.pid = message.value;
        else if (message.kind == Report::ExecFailed)
            report.execError = message.value;
    }
    return report;
}

} // namespace

LaunchResult SystemLauncher::launch(const LaunchRequest& request)
{
    if (request.program.isEmpty())
        return failure(ENOENT, QStringLiteral("No program given"));

    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    QString programPath = request.program;
    if (!programPath.contains(QLatin1Char('/'))) {
        programPath = QStandardPaths::findExecutable(request.program);
        if (programPath.isEmpty())
            return failure(ENOENT);
    }
    ChildStart start;
    // The child changes folder before exec, so a relative path must be made absolute here.
    start.program = QFile::encodeName(QFileInfo(programPath).absoluteFilePath());
    start.folder = QFile::encodeName(request.workingFolder);
    start.idlePriority = request.idlePriority;
    QStringList arguments{request.program};
    arguments += request.arguments;
    CStrings argv(arguments, true);
    // Every program shows its windows: a hide request inherited from an older start is dropped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("POSTVANE_SHOW"));
    CStrings envp(environment.toStringList(), false);
    start.argv = argv.pointers();
    start.envp = envp.pointers();

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return failure(errno);

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return failure(error);
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        startDetached(start, pipeFds[1]);
    }

    ::close(pipeFds[1]);
    const ChildReport report = readReports(pipeFds[0]);
    ::close(pipeFds[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    if (report.execError != 0)
        return failure(report.execError);
    if (report.pid == 0)
        return failure(ECHILD, QStringLiteral("The program could not be started"));
    LaunchResult result;
    result.pid = report.pid;
    result.ok = true;
    return result;
}

Launcher& systemLauncher()
{
    static SystemLauncher launcher;
    return launcher;
}

} // namespace proc
