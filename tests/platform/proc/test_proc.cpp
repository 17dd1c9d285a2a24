/*
 * Tests the cross-process lock files and the detached process launcher against real helper
 * processes. LockTest's start() launches the helper child and returns only after the ready file
 * named after the child's pid appears in the test's data folder, so every check runs while the
 * child already holds its lock. killHard ends a child with SIGKILL, which lets the tests show that
 * a lock ends with its holder even when the holder runs no cleanup. procCmdline and procStat read
 * Linux /proc entries to check what the launcher really started. RecordingLauncher stands in for
 * the system launcher so LaunchProcess can be checked without starting anything.
 */
#include "common/core/Processes.h"
#include "platform/proc/Launcher.h"
#include "platform/proc/LockFile.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Path of the helper child program, fixed at build time by the PROC_TEST_CHILD definition.
const QString childProgram = QStringLiteral(PROC_TEST_CHILD);

class LockTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // Locks live under this folder and children write their ready files here, so each test
        // sees only its own children and locks.
        data = home.file(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data));
    }
    void TearDown() override
    {
        // Kills every child still recorded, so no helper outlives the test while holding a lock;
        // each gets up to 10 s to finish.
        for (auto& child : children) {
            child->kill();
            child->waitForFinished(10000);
        }
    }

    // Starts the child with arguments and waits until it holds its lock.
    QProcess* start(const QStringList& arguments)
    {
        auto child = std::make_unique<QProcess>();
        child->start(childProgram, arguments);
        if (!child->waitForStarted(10000))
            return nullptr;
        // Must match the name the child writes after it takes its lock, and can only be built
        // after waitForStarted, since the pid is unknown before that.
        const QString ready = data + QStringLiteral("/ready-%1").arg(child->processId());
        QProcess* raw = child.get();
        // Recorded before the wait below, so TearDown also kills a child whose wait fails.
        children.push_back(std::move(child));
        // Stops early when the child exits, for example when it could not take its lock and
        // returned 2, instead of waiting the full 10 s.
        if (!QTest::qWaitFor([&] { return QFile::exists(ready) || raw->state() == QProcess::NotRunning; }, 10000))
            return nullptr;
        // A child that ended gives nullptr, so a non-null result always means a running child that
        // reached its wait.
        return raw->state() == QProcess::Running ? raw : nullptr;
    }

    // SIGKILL cannot be caught, so the child's own code frees nothing; whatever the tests see
    // afterwards reflects only the process having died.
    static void killHard(QProcess* child)
    {
        ::kill(pid_t(child->processId()), SIGKILL);
        child->waitForFinished(10000);
    }

    QString data;
    std::vector<std::unique_ptr<QProcess>> children;
};

// Gives an empty list when the process is gone or the file cannot be read.
QStringList procCmdline(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = file.readAll();
    // cmdline ends with a NUL after the last argument; dropping it keeps split from adding an
    // empty last entry.
    all.chop(1);
    QStringList parts;
    for (const QByteArray& part : all.split('\0'))
        parts << QString::fromLocal8Bit(part);
    return parts;
}

// Fields of /proc/<pid>/stat after the command name; index 0 is field 3 (state).
QStringList procStat(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    // The command name sits in parentheses and may itself hold spaces or ')', so the last ')'
    // marks its end, and +2 skips ") ". Index k is then field k+3: stat[3] is field 6 and stat[16]
    // is field 19.
    return QString::fromLatin1(all.mid(all.lastIndexOf(')') + 2)).split(QLatin1Char(' '));
}

// Records every request and answers success or an ENOENT failure depending on answerOk; the pid is
// left at its default.
class RecordingLauncher : public proc::Launcher
{
public:
    proc::LaunchResult launch(const proc::LaunchRequest& request) override
    {
        requests.push_back(request);
        proc::LaunchResult result;
        result.ok = answerOk;
        result.errorNumber = answerOk ? 0 : ENOENT;
        return result;
    }
    std::vector<proc::LaunchRequest> requests;
    bool answerOk = true;
};

} // namespace

TEST_F(LockTest, titleIsSeenFromAnotherProcessInAnyCaseUntilKilled)
{
    // The child takes the title lock and keeps it until it is killed.
    QProcess* child = start({QStringLiteral("title"), data, QStringLiteral("Velmoran Sender 42")});
    ASSERT_NE(child, nullptr);

    EXPECT_TRUE(proc::isTitleHeld(data, QStringLiteral("VELMORAN SENDER 42")));
    EXPECT_TRUE(proc::isTitleHeld(data, QStringLiteral("velmoran sender 42")));
    // Only the whole title matches, ignoring case: a prefix of the held title is not held.
    EXPECT_FALSE(proc::isTitleHeld(data, QStringLiteral("Velmoran Sender 4")));
    EXPECT_FALSE(proc::isTitleHeld(data, QStringLiteral("Mailsift")));
    QString error;
    // A second holder is refused while the child lives, and the refusal comes with an error text.
    EXPECT_FALSE(proc::holdTitle(data, QStringLiteral("Velmoran Sender 42"), &error).has_value());
    EXPECT_FALSE(error.isEmpty());

    killHard(child);
    EXPECT_FALSE(proc::isTitleHeld(data, QStringLiteral("Velmoran Sender 42")));
    std::optional<proc::LockFile> mine = proc::holdTitle(data, QStringLiteral("Velmoran Sender 42"));
    ASSERT_TRUE(mine.has_value());
    // The file name is the lower-cased title plus ".lock", which is how titles that differ only in
    // case meet on one file.
    EXPECT_TRUE(QFileInfo(mine->path()).fileName() == QStringLiteral("velmoran sender 42.lock"));
}

TEST_F(LockTest, lockLivesAsLongAsItsOwner)
{
    std::optional<proc::LockFile> lock = proc::holdTitle(data, QStringLiteral("Mailsift"));
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(proc::isTitleHeld(data, QStringLiteral("MAILSIFT")));

    // Moving hands the lock over: the source reports not held, and resetting the source must leave
    // the lock in place, as the next check shows.
    proc::LockFile moved = std::move(*lock);
    EXPECT_FALSE(lock->isHeld());
    EXPECT_TRUE(moved.isHeld());
    lock.reset();
    EXPECT_TRUE(proc::isTitleHeld(data, QStringLiteral("Mailsift")));

    // release() frees the lock at once, without waiting for the object to be destroyed.
    moved.release();
    EXPECT_FALSE(proc::isTitleHeld(data, QStringLiteral("Mailsift")));
}

TEST_F(LockTest, senderCountIgnoresAndRemovesStaleFiles)
{
    ASSERT_TRUE(QDir().mkpath(proc::locksFolder(data)));
    // A sender lock file that no running process holds.
    const QString stale = proc::locksFolder(data) + QStringLiteral("/sender-999999.lock");
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // Counting skips the unheld file and deletes it in the same pass.
    EXPECT_EQ(proc::runningSenderCount(data), 0);
    EXPECT_FALSE(QFile::exists(stale));

    QProcess* first = start({QStringLiteral("sender"), data});
    QProcess* second = start({QStringLiteral("sender"), data});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(proc::runningSenderCount(data), 2);
    // The common-code IsEXEInTaskList gives the same count as runningSenderCount for this data
    // folder.
    EXPECT_EQ(IsEXEInTaskList(data), 2);

    killHard(first);
    EXPECT_EQ(proc::runningSenderCount(data), 1);
    // The dead sender's file is removed while counting, so exactly one file remains.
    EXPECT_EQ(QDir(proc::locksFolder(data)).entryList({QStringLiteral("sender-*.lock")}).size(), 1);

    {
        // This process's own lock counts as a sender too; leaving the block destroys it and the
        // count drops back to 1.
        std::optional<proc::LockFile> own = proc::holdSenderLock(data);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(proc::runningSenderCount(data), 2);
    }
    EXPECT_EQ(proc::runningSenderCount(data), 1);
}

TEST_F(LockTest, launcherStartsDetachedWithArgvFolderAndNice)
{
    // A hide request in our own environment (from an older start) never reaches the child.
    qputenv("POSTVANE_SHOW", "hide");
    // Unsets the variable even when an ASSERT below returns early.
    const auto restore = qScopeGuard([] { qunsetenv("POSTVANE_SHOW"); });
    const QString folder = home.file(QStringLiteral("work folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    proc::LaunchRequest request;
    request.program = childProgram;
    // "two words" must stay one argument and "x;$(y)" must arrive literally, which shows that no
    // shell splits or expands the arguments.
    request.arguments = {QStringLiteral("sleep"), QStringLiteral("two words"), QStringLiteral("x;$(y)")};
    request.workingFolder = folder;
    const proc::LaunchResult result = proc::systemLauncher().launch(request);
    ASSERT_TRUE(result.ok) << result.errorText.toStdString();
    ASSERT_GT(result.pid, 0);
    const pid_t pid = pid_t(result.pid);

    EXPECT_EQ(procCmdline(pid), QStringList({childProgram, "sleep", "two words", "x;$(y)"}));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath(),
              QFileInfo(folder).canonicalFilePath());
    const QStringList stat = procStat(pid);
    ASSERT_GT(stat.size(), 16);
    // stat[16] is field 19. The request never sets idlePriority, yet the child still runs at this
    // value.
    EXPECT_EQ(stat[16], QStringLiteral("19")); // nice
    // stat[3] is field 6, the session id.
    EXPECT_NE(stat[3].toLongLong(), qint64(::getsid(0))); // a session of its own
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    EXPECT_FALSE(environment.readAll().contains("POSTVANE_SHOW"));

    // Not our child: nothing is left for the caller to reap.
    errno = 0;
    // WNOHANG keeps the call from blocking if the process were our child after all.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ::kill(pid, SIGKILL);
}

// Each failure stage reports its errno: a missing program gives ENOENT, a plain file gives EACCES,
// and a missing working folder gives ENOENT.
TEST_F(LockTest, launcherReportsExecFailures)
{
    proc::LaunchRequest request;
    request.program = home.file(QStringLiteral("no-such-program"));
    proc::LaunchResult result = proc::systemLauncher().launch(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorNumber, ENOENT);
    EXPECT_FALSE(result.errorText.isEmpty());

    const QString notExecutable = home.file(QStringLiteral("plain.txt"));
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    request.program = notExecutable;
    result = proc::systemLauncher().launch(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorNumber, EACCES);

    // The program is valid here, so the ENOENT below can only come from the working folder.
    request.program = childProgram;
    request.arguments = {QStringLiteral("exit")};
    request.workingFolder = home.file(QStringLiteral("missing folder"));
    result = proc::systemLauncher().launch(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorNumber, ENOENT);

    QString message;
    // The LaunchProcess wrapper turns a failure into a message that carries the errno number.
    EXPECT_FALSE(LaunchProcess({home.file(QStringLiteral("no-such-program"))}, home.path(), &message));
    EXPECT_EQ(message, QStringLiteral("CreateProcess failed. Error: %1").arg(ENOENT));
}

// LaunchProcess takes the first list entry as the program and the rest as arguments, passes the
// folder, sets idlePriority, and accepts a null message pointer.
TEST(LaunchProcess, handsTheRequestToTheLauncher)
{
    RecordingLauncher fake;
    EXPECT_TRUE(LaunchProcess(
        {QStringLiteral("/opt/pv/sender"), QStringLiteral("0000421")}, QStringLiteral("/data"), nullptr, fake));
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].program, QStringLiteral("/opt/pv/sender"));
    EXPECT_EQ(fake.requests[0].arguments, QStringList({QStringLiteral("0000421")}));
    EXPECT_EQ(fake.requests[0].workingFolder, QStringLiteral("/data"));
    EXPECT_TRUE(fake.requests[0].idlePriority);
}
