#pragma once

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>

// The files mapped into process `pid` (this process when 0), by full path, as /proc/<pid>/maps lists them.
inline QSet<QString> mappedFiles(qint64 pid = 0)
{
    QSet<QString> files;
    QFile maps(pid ? QStringLiteral("/proc/%1/maps").arg(pid) : QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files.insert(QString::fromUtf8(line.mid(slash)));
    }
    return files;
}
