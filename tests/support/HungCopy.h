#pragma once

#include <QFile>
#include <QString>

#include <atomic>

#include "shell/SingleInstance.h"
#include "support/ReadyChild.h"

// A copy in a child process that has come up on the data folder as the program does (it took the lock, listens and
// marked itself up) and then hangs: its main thread spins and never reads a request. Killed when the object goes.
// pid() is 0 when it could not come up.
class HungCopy
{
public:
    explicit HungCopy(const QString& dataDirectory)
        : m_dataDirectory(dataDirectory), m_child([&dataDirectory](const ReadyChild::Ready& ready) {
              SingleInstance copy(dataDirectory);
              const bool up = copy.acquire() == SingleInstance::Outcome::primary;
              if (up)
                  copy.markStartedUp();
              ready(up);
              std::atomic<unsigned long> spins = 0;
              while (true)
                  spins.fetch_add(1, std::memory_order_relaxed);
          })
    {
        if (!m_child.pid())
            removeLeftovers();
    }
    ~HungCopy()
    {
        m_child.stop();
        removeLeftovers();
    }
    HungCopy(const HungCopy&) = delete;
    HungCopy& operator=(const HungCopy&) = delete;
    pid_t pid() const { return m_child.pid(); }

private:
    // Killed, it leaves its socket and its mark, which the next copy would replace.
    void removeLeftovers() const
    {
        QFile::remove(SingleInstance::startedUpMarker(m_dataDirectory));
        QFile::remove(SingleInstance::serverName(m_dataDirectory));
    }

    QString m_dataDirectory;
    ReadyChild m_child;
};
