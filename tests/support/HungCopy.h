#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "shell/SingleInstance.h"

// A copy in a child process that has come up on the data folder as the program does (it took the lock, listens and
// marked itself up) and then hangs: its main thread spins and never reads a request. Killed when the object goes.
// pid() is 0 when it could not come up.
class HungCopy
{
public:
    explicit HungCopy(const QString& dataDirectory) : m_dataDirectory(dataDirectory)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            SingleInstance copy(dataDirectory);
            const char byte = copy.acquire() == SingleInstance::Outcome::primary ? 1 : 0;
            if (byte == 1)
                copy.markStartedUp();
            if (::write(ready[1], &byte, 1) != 1 || byte == 0)
                ::_exit(3);
            std::atomic<unsigned long> spins = 0;
            while (true)
                spins.fetch_add(1, std::memory_order_relaxed);
        }
        ::close(ready[1]);
        char byte = 0;
        if (m_pid < 0 || ::read(ready[0], &byte, 1) != 1 || byte != 1)
            stop();
        ::close(ready[0]);
    }
    ~HungCopy() { stop(); }
    HungCopy(const HungCopy&) = delete;
    HungCopy& operator=(const HungCopy&) = delete;
    pid_t pid() const { return m_pid; }

private:
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
        // Killed, it leaves its socket and its mark, which the next copy would replace.
        QFile::remove(SingleInstance::startedUpMarker(m_dataDirectory));
        QFile::remove(SingleInstance::serverName(m_dataDirectory));
    }
    QString m_dataDirectory;
    pid_t m_pid = 0;
};
