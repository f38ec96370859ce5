#pragma once

#include <QList>
#include <QString>
#include <optional>

#include <sys/types.h>

// Whose a data folder's lock file is when a copy could not take it: whether this account can read, write or remove
// it, which process holds it, and what that means for the start. A copy makes its lock 0600, so another account's copy
// cannot be found by the pid written in it; the kernel's table of locks (/proc/locks, readable by every account) names
// the process that holds the lock whoever it belongs to.
namespace LockJudgement {

// A process that holds a native lock (flock or POSIX, as QLockFile takes) on the file.
struct Holder
{
    // 0 when it is a process this system does not show (one outside this start's process namespace, such as a
    // sandbox's), or the lock is an open file's.
    pid_t pid = 0;
    // Its effective account; nothing when /proc hides other accounts' processes (hidepid), which makes it another's.
    std::optional<uid_t> account;
    QString name;
    // Whether it runs this program.
    bool copy = false;
};

// What is known of a lock file that exists.
struct Facts
{
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    // Why this account cannot write it: 0 when it can, EACCES for its mode and owner, EPERM when marked immutable.
    int writeError = 0;
    // "immutable" or "append-only" when the file is marked so (chattr), which keeps even its owner from replacing it.
    QString mark;
    // Whether the table of locks could be read; without it no holder is known.
    bool holdersKnown = false;
    // Whether a holder may be left out: the table shows only the locks of processes in this start's own process
    // namespace (a sandbox's, with a /proc of its own), and the file could not be tested for a lock itself.
    bool holdersHidden = false;
    std::optional<Holder> holder;
    // What the file itself says, when this account can read it and it holds a copy's details; read only when no process
    // holds it and this account cannot replace it, where it can change the judgement.
    std::optional<qint64> namedPid;
    QString namedHost;
    // Whether the process it names still runs here (or on another host, which is taken as running).
    bool namedRunning = false;
};

// The facts of the lock file at `path`, read from the system; nothing when there is no regular file there.
std::optional<Facts> gather(const QString& path);

enum class Verdict
{
    // A process of this account holds it, or too little is known: it is waited for and asked as any copy.
    undecided,
    // A copy of another account holds it: that copy runs on this data folder.
    otherAccountsCopy,
    // A program of another account that is no copy holds it.
    otherAccountsProgram,
    // No process holds it and this account cannot replace it.
    leftInTheWay,
    // A process this start cannot see holds it (one outside its process namespace), and this account cannot replace
    // it: another account's copy, most likely.
    heldOutOfSight,
    // This account cannot replace it, and whether a process outside this start's process namespace holds it cannot
    // be told from inside.
    maybeHeldOutOfSight,
};

struct Judgement
{
    Verdict verdict = Verdict::undecided;
    // What is wrong and what to do, as the start tells the user; empty while undecided.
    QString problem;
    QString advice;
};

// The judgement of a lock file at `path` with these facts, for a start under the account `self`.
Judgement judge(const QString& path, const Facts& facts, uid_t self);

// What is in the lock file's place when it is not a file ("named pipe"); empty when it is a file or nothing is there.
QString notAFile(const QString& path);

// The holder of a native lock on the file named by device and inode in `table` (the text of /proc/locks), other
// than `self`; nothing when none holds one.
std::optional<pid_t> holderIn(const QByteArray& table, dev_t device, ino_t inode, pid_t self);

// Whether /proc/locks shows the locks of every process: the kernel leaves out those of processes outside the process
// namespace that /proc belongs to, so only the first namespace's /proc shows them all.
bool tableShowsEveryHolder();

// The processes that hold the file open, other than through `own` (ours). Only this account's processes can be seen.
QList<pid_t> processesWithFileOpen(dev_t device, ino_t inode, int own);

// The process's name as the system shows it; empty when it is gone.
QString processName(pid_t pid);

// Whether the process runs this program: the same executable, or one of the same name (an older build, replaced on
// the disk since it started, or one of another account, whose executable this account cannot look at).
bool isCopy(pid_t pid);

enum class Replacement
{
    removed,
    // Nothing, or another file, is in its place by now.
    gone,
    // A process has it open or locked.
    inUse,
    failed
};

// Removes a lock file that names no copy unless a process has it open or locked; gives the processes that have it
// open in `users`.
Replacement removeUnused(const QString& path, QList<pid_t>* users);

} // namespace LockJudgement
