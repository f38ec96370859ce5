#pragma once

#include <QLockFile>
#include <QString>

#include <unistd.h>

#include "support/OtherAccount.h"
#include "support/ReadyChild.h"

// A child process holding a lock on `path` as a copy does (QLockFile) until the object goes; as the account `nobody`
// when `otherAccount`, which needs root. pid() is 0 when it could not.
class LockingChild
{
public:
    LockingChild(const QString& path, bool otherAccount)
        : m_child([&path, otherAccount](const ReadyChild::Ready& ready) {
              if (otherAccount && (::setgid(OtherAccount::gid()) != 0 || ::setuid(OtherAccount::uid()) != 0))
                  ready(false);
              QLockFile lock(path);
              ready(lock.tryLock(0));
              ReadyChild::pauseForever();
          })
    {
    }
    pid_t pid() const { return m_child.pid(); }

private:
    ReadyChild m_child;
};
