#pragma once

#include <QLockFile>
#include <QString>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "support/OtherAccount.h"

// A child process holding a lock on `path` as a copy does (QLockFile) until the object goes; as the account `nobody`
// when `otherAccount`, which needs root. pid() is 0 when it could not.
class LockingChild
{
public:
    LockingChild(const QString& path, bool otherAccount)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            if (otherAccount && (::setgid(OtherAccount::gid()) != 0 || ::setuid(OtherAccount::uid()) != 0))
                ::_exit(2);
            QLockFile lock(path);
            const char byte = lock.tryLock(0) ? 1 : 0;
            if (::write(ready[1], &byte, 1) != 1 || byte == 0)
                ::_exit(3);
            while (true)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        if (m_pid < 0 || ::read(ready[0], &byte, 1) != 1 || byte != 1)
            stop();
        ::close(ready[0]);
    }
    ~LockingChild() { stop(); }
    LockingChild(const LockingChild&) = delete;
    LockingChild& operator=(const LockingChild&) = delete;
    pid_t pid() const { return m_pid; }

private:
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    pid_t m_pid = 0;
};
