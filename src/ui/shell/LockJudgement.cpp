#include "shell/LockJudgement.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QLockFile>
#include <QScopeGuard>
#include <QSysInfo>

#include "storage/PrivateFiles.h"

namespace LockJudgement {

namespace {

// The effective account a process runs as; nothing when it is gone.
std::optional<uid_t> accountOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "Uid:" real, effective, saved, file system.
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint effective = ids.size() > 1 ? ids[1].toUInt(&ok) : 0;
        return ok ? std::optional<uid_t>(uid_t(effective)) : std::nullopt;
    }
    return std::nullopt;
}

// What chattr marks on the file keep every account from replacing it; empty when none, or when the file system does
// not say. Read without opening the file, which another start looking for a copy that has just made it would take for
// that copy.
QString markOf(const QByteArray& name)
{
    struct statx entry = {};
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &entry) != 0)
        return {};
    const auto marked = [&](quint64 attribute) {
        return (entry.stx_attributes_mask & attribute) && (entry.stx_attributes & attribute);
    };
    if (marked(STATX_ATTR_IMMUTABLE))
        return QStringLiteral("immutable");
    if (marked(STATX_ATTR_APPEND))
        return QStringLiteral("append-only");
    return {};
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Tests the file for a lock and gives its holder in `holder` (0 for a process outside this namespace, or one the test
// does not name); false when the file cannot be opened for reading. QLockFile takes a flock, which can only be tested
// by taking a shared one for a moment: a copy that made the file that very moment would go without its flock, yet it
// made the file, and a start that would replace it first looks for a process that has it open.
bool testForHolder(const QByteArray& name, std::optional<pid_t>* holder)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) != 0)
        return false;
    if (probe.l_type != F_UNLCK) {
        *holder = std::max<pid_t>(probe.l_pid, 0);
        return true;
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return false;
        *holder = 0;
        return true;
    }
    holder->reset();
    return true;
}

QString holderText(const Holder& holder)
{
    return QStringLiteral("%1 (pid %2)")
        .arg(holder.name.isEmpty() ? QStringLiteral("a process") : holder.name)
        .arg(holder.pid);
}

// The judgement of a lock this account cannot replace when what holds it lies outside this start's process namespace
// (a sandbox's): `held` when a lock is known to be held, otherwise whether one is cannot be told from inside. Another
// account's lock is most likely its running copy's, so removing it is never advised.
Judgement outOfSight(const QString& path, const Facts& facts, uid_t self, bool held)
{
    const bool theirs = facts.owner != self;
    const QString account = PrivateFiles::accountName(facts.owner);
    const QString whose =
        theirs ? QStringLiteral("it belongs to %1").arg(account) : QStringLiteral("it is this account's");
    const QString quit =
        theirs ? QStringLiteral("Quit the Quillmere run by %1 on this data folder outside the sandbox").arg(account)
               : QStringLiteral("Quit the Quillmere that runs on this data folder outside the sandbox");
    Judgement judged;
    if (held) {
        judged.verdict = Verdict::heldOutOfSight;
        judged.problem = QStringLiteral("the lock file %1 (%2, mode %3) is locked by a process that this start cannot "
                                        "see, such as one outside its process namespace (a sandbox's)")
                             .arg(path, whose, modeText(facts.mode));
        judged.advice = quit + QStringLiteral(", then start Quillmere again.");
    } else {
        judged.verdict = Verdict::maybeHeldOutOfSight;
        judged.problem = QStringLiteral("the lock file %1 cannot be read by this account (%2, mode %3), and this start "
                                        "runs in a process namespace of its own (such as a sandbox's), from which it "
                                        "cannot tell whether a copy outside holds it")
                             .arg(path, whose, modeText(facts.mode));
        judged.advice = quit + QStringLiteral(" if one runs, or start Quillmere outside the sandbox, where it can tell "
                                              "whether the lock is left over; then start Quillmere again.");
    }
    if (theirs)
        judged.advice += QStringLiteral(" Starting Quillmere as another account (with sudo) on this data folder leaves "
                                        "its files to that account.");
    return judged;
}

} // namespace

std::optional<pid_t> holderIn(const QByteArray& table, dev_t device, ino_t inode, pid_t self)
{
    const QByteArray file = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(inode));
    std::optional<pid_t> found;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953538 0 EOF"; a lock waited for is listed as "1: -> FLOCK ...".
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] == "->" || fields[5].toLower() != file)
            continue;
        bool ok = false;
        const long pid = fields[4].toLong(&ok);
        if (!ok || pid == self)
            continue;
        // One that names a process this system shows is worth more than one that does not.
        if (pid > 0)
            return pid_t(pid);
        found = pid_t(0);
    }
    return found;
}

bool tableShowsEveryHolder()
{
    // The first namespace's number is fixed (PROC_PID_INIT_INO).
    constexpr ino_t firstNamespace = 0xEFFFFFFCU;
    // /proc/self is this process's number in /proc's own namespace: another than ours means an outer namespace's.
    char link[32] = {};
    const ssize_t length = ::readlink("/proc/self", link, sizeof link - 1);
    if (length <= 0)
        return false;
    const bool ours = std::strtol(link, nullptr, 10) == long(::getpid());
    struct stat space = {};
    // Another account's pid 1 may not be looked at; then it is not known to show them all.
    return ::stat(ours ? "/proc/self/ns/pid" : "/proc/1/ns/pid", &space) == 0 && space.st_ino == firstNamespace;
}

QList<pid_t> processesWithFileOpen(dev_t device, ino_t inode, int own)
{
    QList<pid_t> found;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return found;
    const auto closeProcesses = qScopeGuard([processes] { ::closedir(processes); });
    const pid_t self = ::getpid();
    while (const dirent* process = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const QByteArray fdFolder = QByteArrayLiteral("/proc/") + process->d_name + "/fd";
        DIR* descriptors = ::opendir(fdFolder.constData());
        if (!descriptors)
            continue;
        const auto closeDescriptors = qScopeGuard([descriptors] { ::closedir(descriptors); });
        while (const dirent* descriptor = ::readdir(descriptors)) {
            const long fd = std::strtol(descriptor->d_name, &end, 10);
            if (descriptor->d_name[0] == '.' || *end != '\0' || (pid == self && fd == own))
                continue;
            struct stat opened = {};
            if (::fstatat(::dirfd(descriptors), descriptor->d_name, &opened, 0) == 0 && opened.st_dev == device &&
                opened.st_ino == inode) {
                found.append(pid_t(pid));
                break;
            }
        }
    }
    return found;
}

QString processName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll().trimmed());
    return {};
}

bool isCopy(pid_t pid)
{
    if (pid == ::getpid())
        return true;
    struct stat theirs = {};
    struct stat ours = {};
    const QByteArray exe = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + "/exe";
    if (::stat(exe.constData(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 && theirs.st_dev == ours.st_dev &&
        theirs.st_ino == ours.st_ino)
        return true;
    const QString name = processName(pid);
    return !name.isEmpty() && name == processName(::getpid());
}

QString notAFile(const QString& path)
{
    struct stat entry = {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 || S_ISREG(entry.st_mode))
        return {};
    if (S_ISDIR(entry.st_mode))
        return QStringLiteral("folder");
    if (S_ISFIFO(entry.st_mode))
        return QStringLiteral("named pipe");
    if (S_ISLNK(entry.st_mode))
        return QStringLiteral("symbolic link");
    if (S_ISSOCK(entry.st_mode))
        return QStringLiteral("socket");
    return QStringLiteral("device");
}

std::optional<Facts> gather(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Facts facts;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.owner = st.st_uid;
    facts.mode = st.st_mode & 07777;
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        facts.writeError = errno;
    facts.mark = markOf(name);
    QFile table(QStringLiteral("/proc/locks"));
    if (table.open(QIODevice::ReadOnly)) {
        facts.holdersKnown = true;
        std::optional<pid_t> pid = holderIn(table.readAll(), st.st_dev, st.st_ino, ::getpid());
        // In a sandbox the table leaves out a holder outside it; the file tells where it can be read. It matters only
        // where this account cannot replace it, as a replacement tests for holders itself.
        if (!pid && (facts.writeError != 0 || !facts.mark.isEmpty()) && !tableShowsEveryHolder())
            facts.holdersHidden = !testForHolder(name, &pid);
        if (pid) {
            Holder holder;
            holder.account = *pid > 0 ? accountOf(*pid) : std::nullopt;
            // One that has gone since is not told apart from one the system does not show.
            if (holder.account || (*pid > 0 && !(::kill(*pid, 0) != 0 && errno == ESRCH))) {
                holder.pid = *pid;
                holder.name = processName(holder.pid);
                holder.copy = isCopy(holder.pid);
            }
            facts.holder = holder;
        }
    }
    // The details are read (opening the file) only where they can change the judgement: when no process holds it and
    // this account cannot replace it.
    if (facts.holder || (facts.writeError == 0 && facts.mark.isEmpty()))
        return facts;
    qint64 pid = 0;
    QString host;
    QString application;
    if (QLockFile(path).getLockInfo(&pid, &host, &application) && pid > 0) {
        facts.namedPid = pid;
        facts.namedHost = host;
        facts.namedRunning =
            (!host.isEmpty() && host != QSysInfo::machineHostName()) || !(::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
    }
    return facts;
}

Judgement judge(const QString& path, const Facts& facts, uid_t self)
{
    Judgement judged;
    if (facts.holder) {
        const Holder& holder = *facts.holder;
        // One of this account's is asked and waited for as any copy, and so is one the system does not show that
        // holds a lock this account can replace: it may be its own copy outside a sandbox.
        if (holder.account == self || (holder.pid <= 0 && facts.writeError == 0 && facts.mark.isEmpty()))
            return judged;
        if (holder.pid <= 0)
            return outOfSight(path, facts, self, true);
        if (!holder.account) {
            judged.verdict = Verdict::otherAccountsProgram;
            judged.problem = QStringLiteral("the lock file %1 is locked by the process %2 of another account, which "
                                            "this system does not let this account look at")
                                 .arg(path)
                                 .arg(holder.pid);
            judged.advice = QStringLiteral("End the process %1 (a Quillmere started as another account, such as with "
                                           "sudo, for one), then start Quillmere again.")
                                .arg(holder.pid);
            return judged;
        }
        const QString account = PrivateFiles::accountName(*holder.account);
        if (holder.copy) {
            judged.verdict = Verdict::otherAccountsCopy;
            judged.problem = QStringLiteral("a copy of Quillmere run by the account %1 (pid %2) is using it; it holds "
                                            "the lock file %3")
                                 .arg(account)
                                 .arg(holder.pid)
                                 .arg(path);
            judged.advice = QStringLiteral("Quit the copy run by %1 (pid %2), then start Quillmere again. Starting "
                                           "Quillmere as another account (with sudo) on this data folder leaves its "
                                           "files to that account.")
                                .arg(account)
                                .arg(holder.pid);
        } else {
            judged.verdict = Verdict::otherAccountsProgram;
            judged.problem = QStringLiteral("the lock file %1 is locked by %2, run by the account %3")
                                 .arg(path, holderText(holder), account);
            judged.advice = QStringLiteral("End %1, then start Quillmere again.").arg(holderText(holder));
        }
        return judged;
    }
    // Without the table of locks, a lock that names a running process may be a copy's.
    if (!facts.holdersKnown && facts.namedRunning)
        return judged;
    // A lock of a copy on another host is not in this host's table.
    if (facts.namedPid && !facts.namedHost.isEmpty() && facts.namedHost != QSysInfo::machineHostName())
        return judged;
    // Nobody holds it that the table shows, which in a sandbox says nothing of the processes outside it.
    if (facts.holdersHidden && (!facts.mark.isEmpty() || facts.writeError == EPERM || facts.writeError == EACCES))
        return outOfSight(path, facts, self, false);
    // Nobody holds it: one this account can replace is replaced as before.
    if (!facts.mark.isEmpty() || facts.writeError == EPERM) {
        const QString mark = facts.mark.isEmpty() ? QStringLiteral("immutable") : facts.mark;
        judged.verdict = Verdict::leftInTheWay;
        judged.problem = QStringLiteral("the lock file %1 names no running copy and cannot be replaced by any account "
                                        "(it is marked %2, mode %3)")
                             .arg(path, mark, modeText(facts.mode));
        judged.advice = QStringLiteral("Take the %1 mark off the lock file (chattr -%2, as root) and remove it, then "
                                       "start Quillmere again.")
                            .arg(mark, mark == QLatin1String("immutable") ? QStringLiteral("i") : QStringLiteral("a"));
        return judged;
    }
    if (facts.writeError != EACCES)
        return judged;
    const bool theirs = facts.owner != self;
    judged.verdict = Verdict::leftInTheWay;
    judged.problem = QStringLiteral("the lock file %1 names no running copy and cannot be written by this account (%2, "
                                    "mode %3)")
                         .arg(path,
                              theirs ? QStringLiteral("it belongs to %1").arg(PrivateFiles::accountName(facts.owner))
                                     : QStringLiteral("it is this account's but read-only"),
                              modeText(facts.mode));
    judged.advice = theirs
                        ? QStringLiteral("Remove the lock file, or make this account its owner, then start Quillmere "
                                         "again.")
                        : QStringLiteral("Remove the lock file, or make it writable, then start Quillmere again.");
    return judged;
}

// A copy that has just made its lock file has it open a moment before it locks it and writes its details (longer
// when it is stopped or its disk is slow), so the native lock alone would take that copy's lock from it.
Replacement removeUnused(const QString& path, QList<pid_t>* users)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Replacement::gone : Replacement::failed;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return Replacement::failed;
    // Checked before locking, so that a copy about to lock it is never kept from its lock; no copy can open it
    // afterwards but to read it or to remove it, as copies make their lock file anew.
    if (!(*users = processesWithFileOpen(opened.st_dev, opened.st_ino, fd)).isEmpty())
        return Replacement::inUse;
    // The locks QLockFile takes: a holder on another host, or in a sandbox this /proc does not show.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fcntl(fd, F_SETLK, &whole) != 0)
        return Replacement::inUse;
    // Another copy may have removed it while we looked, and a new lock be there now.
    struct stat named = {};
    if (::lstat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return Replacement::gone;
    if (::unlink(name.constData()) != 0)
        return errno == ENOENT ? Replacement::gone : Replacement::failed;
    return Replacement::removed;
}

} // namespace LockJudgement
