#pragma once

#include <QString>
#include <QStringList>

// Every diagnostic line goes through here: "daror: " + message, to syslog and stderr.
// Callers must never pass a secret.
namespace Log {

void daror(const QString& message);

} // namespace Log

// Collects the lines logged while it is alive, for tests.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    friend void Log::daror(const QString& message);
    QStringList m_lines;
};
