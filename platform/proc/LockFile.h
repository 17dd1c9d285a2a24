#pragma once

#include <QString>

#include <optional>

namespace proc {

// An exclusive flock on a file, held exactly as long as the object lives. The descriptor is
// close-on-exec, so started programs never inherit the lock.
class LockFile
{
public:
    LockFile() = default;
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock without waiting; nullopt (with the reason) when another process holds it or
    // the file cannot be made. The folder is created when missing.
    static std::optional<LockFile> acquire(const QString& path, QString* error = nullptr);

    bool isHeld() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }
    // Unlocks now (removing the file first when it was taken with removeOnRelease).
    void release() noexcept;

private:
    LockFile(int fd, QString path, bool removeOnRelease);
    friend std::optional<LockFile> holdSenderLock(const QString& dataFolder, QString* error);

    int m_fd = -1;
    QString m_path;
    bool m_removeOnRelease = false;
};

// True while some process holds the lock on this file (tested with a non-blocking attempt from a
// descriptor of our own); false for a missing file.
bool isLockHeld(const QString& path);

// <data folder>/temporary/locks
QString locksFolder(const QString& dataFolder);

// Window titles that other programs look for ("Velmoran Sender 42", "Mailsift") are lock files
// named after the title in lower case, so any letter case finds them.
QString titleLockPath(const QString& dataFolder, const QString& title);
std::optional<LockFile> holdTitle(const QString& dataFolder, const QString& title, QString* error = nullptr);
// "A window with that title exists".
bool isTitleHeld(const QString& dataFolder, const QString& title);

// Every running sender holds locks/sender-<pid>.lock for its life.
std::optional<LockFile> holdSenderLock(const QString& dataFolder, QString* error = nullptr);
// The number of senders running now; lock files nobody holds any more are removed.
int runningSenderCount(const QString& dataFolder);

} // namespace proc
