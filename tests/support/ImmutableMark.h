/*
 * Sets the immutable flag on an inode in the constructor and takes it off in the destructor, but
 * only if setting it succeeded. A test asks set() before relying on it.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Marks the file immutable (chattr +i), which needs root, until the object goes.
class ImmutableMark
{
public:
    explicit ImmutableMark(const QString& path) : m_path(QFile::encodeName(path)) { m_set = change(true); }
    ~ImmutableMark()
    {
        if (m_set)
            change(false);
    }
    ImmutableMark(const ImmutableMark&) = delete;
    ImmutableMark& operator=(const ImmutableMark&) = delete;
    bool set() const { return m_set; }

private:
    bool change(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        // The current flags are read first so that the others are written back unchanged; if the
        // read fails, nothing is written.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    QByteArray m_path;
    bool m_set = false;
};
