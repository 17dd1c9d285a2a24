#include "platform/proc/LockFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace proc {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openLockFile(const QString& path, int flags)
{
    int fd;
    do
        fd = ::open(
            QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600); // for the owner only, as the data folder
    while (fd < 0 && errno == EINTR);
    return fd;
}

// After taking a lock, the name must still point at the file we locked: a counter that removed a
// stale file in between leaves us holding a lock nobody can see.
bool stillNamed(int fd, const QString& path)
{
    struct stat byFd
    {
    };
    struct stat byName
    {
    };
    return ::fstat(fd, &byFd) == 0 && ::stat(QFile::encodeName(path).constData(), &byName) == 0 &&
           byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

QString lockName(const QString& title)
{
    QString name = title.toLower();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    return name + QStringLiteral(".lock");
}

// The locks folder is for the owner only, as the whole data folder, also when it was made with
// another mode.
void makeLocksFolder(const QString& dataFolder)
{
    const QString folder = locksFolder(dataFolder);
    const QByteArray name = QFile::encodeName(folder);
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        (void)::mkdir(name.constData(), 0700);
    }
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700)
        (void)::chmod(name.constData(), 0700);
}

std::optional<int> lockExclusive(const QString& path, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        (void)::mkdir(QFile::encodeName(folder).constData(), 0700);
    }
    // A tester holds a shared lock for an instant, so a refusal is tried again for a short while
    // before it counts as another holder.
    constexpr int attempts = 40;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = openLockFile(path, O_RDWR | O_CREAT);
        if (fd < 0) {
            if (error)
                *error = QStringLiteral("Cannot open %1: %2").arg(path, errnoText(errno));
            return std::nullopt;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            ::close(fd);
            if (lockError != EWOULDBLOCK) {
                if (error)
                    *error = QStringLiteral("Cannot lock %1: %2").arg(path, errnoText(lockError));
                return std::nullopt;
            }
            ::usleep(5000);
            continue;
        }
        if (stillNamed(fd, path))
            return fd;
        ::close(fd);
    }
    if (error)
        *error = QStringLiteral("%1 is held by another process").arg(path);
    return std::nullopt;
}

} // namespace

LockFile::LockFile(int fd, QString path, bool removeOnRelease)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_removeOnRelease(removeOnRelease)
{}

LockFile::~LockFile()
{
    release();
}

LockFile::LockFile(LockFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_removeOnRelease(other.m_removeOnRelease)
{}

LockFile& LockFile::operator=(LockFile&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_removeOnRelease = other.m_removeOnRelease;
    }
    return *this;
}

std::optional<LockFile> LockFile::acquire(const QString& path, QString* error)
{
    const std::optional<int> fd = lockExclusive(path, error);
    if (!fd)
        return std::nullopt;
    return LockFile(*fd, path, false);
}

void LockFile::release() noexcept
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so a counter never finds the name unlocked.
    if (m_removeOnRelease)
        ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}

bool isLockHeld(const QString& path)
{
    const int fd = openLockFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    // A shared attempt: testers never block each other, only a holder blocks them.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QString locksFolder(const QString& dataFolder)
{
    return dataFolder + QStringLiteral("/temporary/locks");
}

QString titleLockPath(const QString& dataFolder, const QString& title)
{
    return locksFolder(dataFolder) + QLatin1Char('/') + lockName(title);
}

std::optional<LockFile> holdTitle(const QString& dataFolder, const QString& title, QString* error)
{
    makeLocksFolder(dataFolder);
    return LockFile::acquire(titleLockPath(dataFolder, title), error);
}

bool isTitleHeld(const QString& dataFolder, const QString& title)
{
    return isLockHeld(titleLockPath(dataFolder, title));
}

std::optional<LockFile> holdSenderLock(const QString& dataFolder, QString* error)
{
    makeLocksFolder(dataFolder);
    const QString path = locksFolder(dataFolder) + QStringLiteral("/sender-%1.lock").arg(::getpid());
    const std::optional<int> fd = lockExclusive(path, error);
    if (!fd)
        return std::nullopt;
    return LockFile(*fd, path, true);
}

int runningSenderCount(const QString& dataFolder)
{
    const QDir folder(locksFolder(dataFolder));
    int count = 0;
    const QStringList names = folder.entryList({QStringLiteral("sender-*.lock")}, QDir::Files);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        const int fd = openLockFile(path, O_RDONLY);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                ++count;
        } else if (stillNamed(fd, path)) {
            // Left by a sender that died without cleaning up.
            ::unlink(QFile::encodeName(path).constData());
        }
        ::close(fd);
    }
    return count;
}

} // namespace proc
