#include "platform/proc/Launcher.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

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
    // The child changes folder before exec, so a relative path must be made absolute here.
    const QByteArray program = QFile::encodeName(QFileInfo(programPath).absoluteFilePath());
    const QByteArray folder = QFile::encodeName(request.workingFolder);

    std::vector<QByteArray> argStore;
    argStore.push_back(QFile::encodeName(request.program));
    for (const QString& argument : request.arguments)
        argStore.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : argStore)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Every program shows its windows: a hide request inherited from an older start is dropped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("POSTVANE_SHOW"));
    std::vector<QByteArray> envStore;
    for (const QString& entry : environment.toStringList())
        envStore.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : envStore)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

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
        // The intermediate child: a session of its own, then the real child, then gone at once so
        // the real child is adopted and reaped by init; the caller never waits for it.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            writeAll(pipeFds[1], {Report::ExecFailed, errno});
            ::_exit(127);
        }
        if (grandchild > 0) {
            writeAll(pipeFds[1], {Report::Pid, int(grandchild)});
            ::_exit(0);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
            writeAll(pipeFds[1], {Report::ExecFailed, errno});
            ::_exit(127);
        }
        if (request.idlePriority)
            ::setpriority(PRIO_PROCESS, 0, 19);
        closeOnExecAbove2();
        ::execve(program.constData(), argv.data(), envp.data());
        writeAll(pipeFds[1], {Report::ExecFailed, errno});
        ::_exit(127);
    }

    ::close(pipeFds[1]);
    LaunchResult result;
    int execError = 0;
    Message message{};
    size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], reinterpret_cast<char*>(&message) + have, sizeof message - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += size_t(n);
        if (have < sizeof message)
            continue;
        have = 0;
        if (message.kind == Report::Pid)
            result.pid = message.value;
        else if (message.kind == Report::ExecFailed)
            execError = message.value;
    }
    ::close(pipeFds[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    if (execError != 0)
        return failure(execError);
    if (result.pid == 0)
        return failure(ECHILD, QStringLiteral("The program could not be started"));
    result.ok = true;
    return result;
}

Launcher& systemLauncher()
{
    static SystemLauncher launcher;
    return launcher;
}

} // namespace proc
