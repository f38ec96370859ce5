#pragma once

#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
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

// What one thread has spent: CPU time (schedstat, nanoseconds) and wake-ups (voluntary and involuntary context
// switches).
struct ThreadCounters
{
    double cpuNanoseconds = 0;
    double wakeups = 0;
};

// Every thread of the process, by thread id; pid 0 is this process.
inline QHash<qint64, ThreadCounters> threadCounters(qint64 pid = 0)
{
    const QString task = pid ? QStringLiteral("/proc/%1/task").arg(pid) : QStringLiteral("/proc/self/task");
    QHash<qint64, ThreadCounters> threads;
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadCounters c;
        QFile schedstat(task + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            c.cpuNanoseconds = schedstat.readAll().split(' ').first().toDouble();
        QFile status(task + QLatin1Char('/') + tid + QStringLiteral("/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                    c.wakeups += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        threads.insert(tid.toLongLong(), c);
    }
    return threads;
}

// What the threads alive at `after` did since `before` (a thread born in between counts from zero). Subtracting the
// sums instead would take off all that a thread which ended in between had done before.
inline ThreadCounters spentSince(const QHash<qint64, ThreadCounters>& before,
                                 const QHash<qint64, ThreadCounters>& after)
{
    ThreadCounters d;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const ThreadCounters start = before.value(it.key());
        d.cpuNanoseconds += it->cpuNanoseconds - start.cpuNanoseconds;
        d.wakeups += it->wakeups - start.wakeups;
    }
    return d;
}

} // namespace BenchProcess
