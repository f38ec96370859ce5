#pragma once

#include <sys/resource.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// What a benchmark reads of a process's resource use.
namespace BenchProcess {

// User and system CPU time of this process, all threads, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A kilobyte field of /proc/<pid>/status ("VmRSS:", "VmHWM:"); pid 0 is this process. 0 when unreadable.
inline double statusKilobytes(const char* key, qint64 pid = 0)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble();
    return 0;
}

inline double residentMegabytes(qint64 pid = 0)
{
    return statusKilobytes("VmRSS:", pid) / 1024.0;
}

} // namespace BenchProcess
