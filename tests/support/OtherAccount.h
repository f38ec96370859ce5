#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

// Whether run() can make a process namespace here: a container or a seccomp profile may refuse it.
inline bool canSandbox()
{
    return run([] { return QByteArray("in"); }, true) == QByteArray("in");
}

// Whether the account can run the program at `path`: a checkout in a folder of mode 0700 (`mktemp -d`, a private home)
// keeps it out.
inline bool canRun(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    return run([name] { return QByteArray(::access(name.constData(), X_OK) == 0 ? "yes" : "no"); }) ==
           QByteArray("yes");
}

// The program at `binary`, where the account can run it: itself when it can, otherwise a copy of it and of what it
// loads and runs from its own folder (modules, helper programs), made once in a temporary folder open to every account.
// Empty, with the reason in `why`, when neither works. Needs root.
inline QString reachableProgram(const QString& binary, QString* why)
{
    if (canRun(binary))
        return binary;
    // In /tmp itself: $TMPDIR may be a private folder too.
    static QTemporaryDir copies(QStringLiteral("/tmp/quillmere-program-XXXXXX"));
    const QString copy = QDir(copies.path()).filePath(QFileInfo(binary).fileName());
    if (copies.isValid() && !QFile::exists(copy)) {
        ::chmod(QFile::encodeName(copies.path()).constData(), 0755);
        const QFileInfoList entries = QDir(QFileInfo(binary).absolutePath()).entryInfoList(QDir::Files);
        for (const QFileInfo& entry : entries) {
            if (!entry.isExecutable() && entry.suffix() != QLatin1String("so"))
                continue;
            const QString target = QDir(copies.path()).filePath(entry.fileName());
            if (!QFile::copy(entry.absoluteFilePath(), target) ||
                ::chmod(QFile::encodeName(target).constData(), 0755) != 0) {
                QFile::remove(copy);
                break;
            }
        }
    }
    if (QFile::exists(copy) && canRun(copy))
        return copy;
    if (why)
        *why = QStringLiteral("nobody cannot reach %1, nor a copy of it in %2").arg(binary, copies.path());
    return {};
}

} // namespace OtherAccount
