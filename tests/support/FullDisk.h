#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A small tmpfs on a folder, holding the given files and then one more that takes every block left (at once, or at
// fill() when made with `fillNow` false). Its inodes stay free: files and folders can still be made there, but nothing
// can be written into them. Mounting needs root; ready() says whether the disk is full. Unmounted when the object goes.
class FullDisk
{
public:
    explicit FullDisk(const QString& folder, const QMap<QString, QByteArray>& files = {}, bool fillNow = true)
        : m_folder(folder), m_path(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        if (::geteuid() != 0 ||
            ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0700") != 0)
            return;
        m_mounted = true;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = QDir(folder).filePath(it.key());
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
                return;
        }
        m_filesWritten = true;
        if (fillNow)
            fill();
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Whether the disk is mounted and holds the given files, with room left until fill().
    bool mounted() const { return m_mounted && m_filesWritten; }
    // Takes every block left; whether the disk is full now.
    bool fill()
    {
        if (!mounted())
            return false;
        const int fd = ::open(QFile::encodeName(QDir(m_folder).filePath(QStringLiteral("filler"))).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), block.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        struct statvfs st
        {
        };
        m_ready = full && ::statvfs(m_path.constData(), &st) == 0 && st.f_bavail == 0 && st.f_favail > 0;
        return m_ready;
    }
    bool ready() const { return m_ready; }

private:
    QString m_folder;
    QByteArray m_path;
    bool m_mounted = false;
    bool m_filesWritten = false;
    bool m_ready = false;
};
