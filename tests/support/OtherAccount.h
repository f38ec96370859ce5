#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// The account `nobody`, which a test run as root acts as in a child process: what another account sees of the files
// and processes of this one, and the reverse.
namespace OtherAccount {

inline uid_t uid()
{
    const struct passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

inline gid_t gid()
{
    const struct passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_gid : 65534;
}

// Makes the entry (a link itself, not its target) the account's.
inline bool give(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), uid(), gid()) == 0;
}

// Runs `work` in a child process of the account; gives what it returned, or nothing when it failed. Needs root.
// `sandboxed` runs it as `unshare -p -f --mount-proc` does, in a process namespace of its own with a /proc of its own,
// which shows none of the processes outside it.
inline std::optional<QByteArray> run(const std::function<QByteArray()>& work, bool sandboxed = false)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return std::nullopt;
    const auto becomeTheAccount = [&] {
        ::close(pipe[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid()) != 0 || ::setuid(uid()) != 0)
            ::_exit(2);
        const QByteArray result = work();
        const bool written = ::write(pipe[1], result.constData(), size_t(result.size())) == result.size();
        ::_exit(written ? 0 : 3);
    };
    const pid_t child = ::fork();
    if (child == 0) {
        if (!sandboxed)
            becomeTheAccount();
        // The mounts stay the namespace's own; the first child in the new process namespace is its pid 1.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(4);
        const pid_t inside = ::fork();
        if (inside == 0) {
            if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                ::_exit(5);
            becomeTheAccount();
        }
        int status = 0;
        ::_exit(inside > 0 && ::waitpid(inside, &status, 0) == inside && WIFEXITED(status) ? WEXITSTATUS(status) : 6);
    }
    ::close(pipe[1]);
    QByteArray result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, got);
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
}

} // namespace OtherAccount
