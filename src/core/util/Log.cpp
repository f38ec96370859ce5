/*
 * Sends each line to the live captures, then to syslog, then to stderr unless an environment
 * variable silences it. One mutex guards both the list of captures and the lines they hold.
 */
#include "util/Log.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>
#include <vector>

namespace {

std::mutex& captureMutex()
{
    static std::mutex m;
    return m;
}

std::vector<LogCapture*>& captures()
{
    static std::vector<LogCapture*> list;
    return list;
}

bool quietStderr()
{
    // Read once, on the first logged line; later changes to the variable have no effect.
    static const bool quiet = qEnvironmentVariableIsSet("QUILLMERE_QUIET_LOG");
    return quiet;
}

} // namespace

namespace Log {

void daror(const QString& message)
{
    const QString line = QStringLiteral("daror: ") + message;
    const QByteArray utf8 = line.toUtf8();
    {
        std::lock_guard lock(captureMutex());
        for (LogCapture* c : captures())
            c->m_lines.append(line);
    }
    static const bool opened = [] {
        openlog("quillmere", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    // The "%s" format keeps percent signs in a message from being read as conversions.
    syslog(LOG_NOTICE, "%s", utf8.constData());
    if (!quietStderr())
        std::fprintf(stderr, "%s\n", utf8.constData());
}

} // namespace Log

LogCapture::LogCapture()
{
    std::lock_guard lock(captureMutex());
    captures().push_back(this);
}

LogCapture::~LogCapture()
{
    std::lock_guard lock(captureMutex());
    std::erase(captures(), this);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(captureMutex());
    return m_lines;
}

bool LogCapture::contains(const QString& fragment) const
{
    // Searches a copy; lines() takes the mutex itself, so locking here as well would deadlock.
    const QStringList all = lines();
    for (const QString& l : all)
        if (l.contains(fragment))
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(captureMutex());
    m_lines.clear();
}
