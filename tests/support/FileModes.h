#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The permission bits of an entry itself (a link is not followed); 07777 when there is no such entry.
inline mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 07777;
    return st.st_mode & 07777;
}
