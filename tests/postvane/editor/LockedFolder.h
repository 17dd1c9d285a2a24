#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes a folder refuse new files: mode 0555, and for root (who ignores modes) the immutable flag.
inline bool setFolderLocked(const QString& folder, bool locked)
{
    const QByteArray name = QFile::encodeName(folder);
    if (geteuid() != 0)
        return chmod(name.constData(), locked ? 0555 : 0755) == 0;
    const int fd = open(name.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// A folder locked for the guard's lifetime, so a failing test never leaves it locked.
class LockedFolder
{
public:
    explicit LockedFolder(QString folder)
        : m_folder(std::move(folder))
        , m_locked(setFolderLocked(m_folder, true))
    {}
    ~LockedFolder()
    {
        if (m_locked)
            setFolderLocked(m_folder, false);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool isLocked() const { return m_locked; }

private:
    QString m_folder;
    bool m_locked;
};
