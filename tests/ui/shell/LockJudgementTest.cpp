#include <QFile>
#include <QLockFile>
#include <QScopeGuard>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/LockJudgement.h"
#include "support/ImmutableMark.h"
#include "support/LockingChild.h"
#include "support/OtherAccount.h"
#include "support/TempDir.h"
#include "support/TestWait.h"

using LockJudgement::Facts;
using LockJudgement::Holder;
using LockJudgement::Verdict;

namespace {

constexpr uid_t self = 1000;
constexpr uid_t root = 0;

Facts lockOf(uid_t owner, mode_t mode, int writeError)
{
    Facts facts;
    facts.owner = owner;
    facts.mode = mode;
    facts.writeError = writeError;
    facts.holdersKnown = true;
    return facts;
}

Facts heldBy(Facts facts, pid_t pid, std::optional<uid_t> account, const QString& name, bool copy)
{
    facts.holder = Holder{pid, account, name, copy};
    return facts;
}

Facts naming(Facts facts, qint64 pid, bool running, const QString& host = QSysInfo::machineHostName())
{
    facts.namedPid = pid;
    facts.namedHost = host;
    facts.namedRunning = running;
    return facts;
}

Facts marked(Facts facts, const QString& mark)
{
    facts.mark = mark;
    return facts;
}

Facts hidden(Facts facts)
{
    facts.holdersHidden = true;
    return facts;
}

Facts withoutTable(Facts facts)
{
    facts.holdersKnown = false;
    return facts;
}

} // namespace

// Whose the lock is decides what the start says: a lock a live process holds is never called one that names no running
// copy (another account's copy makes its lock 0600, so its pid cannot be read), and one that nobody holds and this
// account cannot replace is named with what to do, at once.
TEST(LockJudgement, EachLockIsJudgedByWhoHoldsItAndWhoCanReplaceIt)
{
    const QString path = QStringLiteral("/data/quillmere.lock");
    const struct
    {
        const char* name;
        Facts facts;
        Verdict verdict;
        // What the problem and the advice say, and what the advice must not say.
        const char* problem = "";
        const char* advice = "";
    } cases[] = {
        {"a copy of this account holds it", heldBy(lockOf(self, 0600, 0), 4242, self, "quillmere", true),
         Verdict::undecided},
        {"a program of this account holds it", heldBy(lockOf(self, 0600, 0), 4242, self, "flock", false),
         Verdict::undecided},
        {"root's copy holds root's unreadable lock", heldBy(lockOf(root, 0600, EACCES), 4242, root, "quillmere", true),
         Verdict::otherAccountsCopy, "a copy of Quillmere run by the account root (pid 4242) is using it",
         "Quit the copy run by root (pid 4242), then start Quillmere again."},
        {"another ordinary account's copy holds it",
         heldBy(lockOf(65534, 0600, EACCES), 4242, 65534, "quillmere", true), Verdict::otherAccountsCopy,
         "run by the account nobody (pid 4242)", "Quit the copy run by nobody (pid 4242)"},
        // Even a lock of this account's, read as naming no copy, is that copy's while it holds it.
        {"root's copy holds a lock of this account's", heldBy(lockOf(self, 0600, 0), 4242, root, "quillmere", true),
         Verdict::otherAccountsCopy, "run by the account root (pid 4242)", "Quit the copy"},
        {"root's program that is no copy holds it", heldBy(lockOf(root, 0644, EACCES), 4242, root, "flock", false),
         Verdict::otherAccountsProgram, "is locked by flock (pid 4242), run by the account root",
         "End flock (pid 4242), then start Quillmere again."},
        // Outside this start's process namespace (a sandbox's), as older kernels show it in the table.
        {"a holder this system does not show", heldBy(lockOf(root, 0600, EACCES), 0, std::nullopt, "", false),
         Verdict::heldOutOfSight,
         "(it belongs to root, mode 0600) is locked by a process that this start cannot see, such as one outside its "
         "process namespace (a sandbox's)",
         "Quit the Quillmere run by root on this data folder outside the sandbox, then start Quillmere again."},
        {"a holder this system does not show, of a lock of this account's read-only",
         heldBy(lockOf(self, 0444, EACCES), 0, std::nullopt, "", false), Verdict::heldOutOfSight,
         "(it is this account's, mode 0444)",
         "Quit the Quillmere that runs on this data folder outside the sandbox, then start Quillmere again."},
        // It may be this account's copy, which is asked and waited for.
        {"a holder this system does not show, of a lock this account can replace",
         heldBy(lockOf(self, 0600, 0), 0, std::nullopt, "", false), Verdict::undecided},
        // In a sandbox the table leaves out the holders outside it.
        {"root's, unreadable, in a sandbox", hidden(lockOf(root, 0600, EACCES)), Verdict::maybeHeldOutOfSight,
         "cannot be read by this account (it belongs to root, mode 0600), and this start runs in a process namespace "
         "of its own (such as a sandbox's), from which it cannot tell whether a copy outside holds it",
         "Quit the Quillmere run by root on this data folder outside the sandbox if one runs, or start Quillmere "
         "outside the sandbox, where it can tell whether the lock is left over; then start Quillmere again."},
        {"its own marked immutable, unreadable, in a sandbox", hidden(marked(lockOf(self, 0200, EPERM), "immutable")),
         Verdict::maybeHeldOutOfSight, "(it is this account's, mode 0200)",
         "Quit the Quillmere that runs on this data folder outside the sandbox if one runs"},
        {"its own, writable, in a sandbox", hidden(lockOf(self, 0600, 0)), Verdict::undecided},
        // /proc mounted with hidepid hides other accounts' processes, but not their locks.
        {"a holder whose process is hidden", heldBy(lockOf(root, 0600, EACCES), 4242, std::nullopt, "", false),
         Verdict::otherAccountsProgram, "is locked by the process 4242 of another account",
         "End the process 4242 (a Quillmere started as another account, such as with sudo, for one)"},
        {"root's, unreadable, held by nobody", lockOf(root, 0600, EACCES), Verdict::leftInTheWay,
         "names no running copy and cannot be written by this account (it belongs to root, mode 0600)",
         "Remove the lock file, or make this account its owner, then start Quillmere again."},
        // Pid 1 runs, but is no copy and holds no lock.
        {"root's, naming pid 1", naming(lockOf(root, 0644, EACCES), 1, true), Verdict::leftInTheWay,
         "names no running copy and cannot be written by this account (it belongs to root, mode 0644)",
         "Remove the lock file, or make this account its owner"},
        {"its own read-only", naming(lockOf(self, 0444, EACCES), 999999999, false), Verdict::leftInTheWay,
         "(it is this account's but read-only, mode 0444)",
         "Remove the lock file, or make it writable, then start Quillmere again."},
        {"its own marked immutable", naming(lockOf(self, 0600, EPERM), 999999999, false), Verdict::leftInTheWay,
         "cannot be replaced by any account (it is marked immutable, mode 0600)",
         "Take the immutable mark off the lock file (chattr -i, as root) and remove it, then start Quillmere again."},
        {"its own marked immutable, naming pid 1", marked(naming(lockOf(self, 0600, EPERM), 1, true), "immutable"),
         Verdict::leftInTheWay, "(it is marked immutable, mode 0600)", "chattr -i"},
        {"root's marked immutable, unreadable", lockOf(root, 0600, EPERM), Verdict::leftInTheWay,
         "(it is marked immutable, mode 0600)", "chattr -i"},
        {"its own marked append-only", marked(lockOf(self, 0600, 0), "append-only"), Verdict::leftInTheWay,
         "(it is marked append-only, mode 0600)", "Take the append-only mark off the lock file (chattr -a, as root)"},
        // QLockFile replaces these itself, or the start waits for the copy that has just made it.
        {"its own, writable, of a crashed copy", naming(lockOf(self, 0600, 0), 999999999, false), Verdict::undecided},
        {"its own, writable, empty", lockOf(self, 0600, 0), Verdict::undecided},
        {"a copy on another host", naming(lockOf(root, 0644, EACCES), 4242, true, "elsewhere"), Verdict::undecided},
        // Without the table of locks only the pid in the file tells.
        {"no table, naming a running process", withoutTable(naming(lockOf(root, 0644, EACCES), 1, true)),
         Verdict::undecided},
        {"no table, naming no running process", withoutTable(naming(lockOf(root, 0644, EACCES), 999999999, false)),
         Verdict::leftInTheWay, "(it belongs to root, mode 0644)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LockJudgement::Judgement judged = LockJudgement::judge(path, c.facts, self);
        EXPECT_EQ(judged.verdict, c.verdict);
        if (c.verdict == Verdict::undecided) {
            EXPECT_TRUE(judged.problem.isEmpty()) << judged.problem.toStdString();
            continue;
        }
        EXPECT_TRUE(judged.problem.contains(c.problem)) << judged.problem.toStdString();
        EXPECT_TRUE(judged.advice.contains(c.advice)) << judged.advice.toStdString();
        if (c.facts.holder || c.facts.holdersHidden) {
            EXPECT_FALSE(judged.problem.contains("names no running copy")) << judged.problem.toStdString();
            EXPECT_FALSE(judged.advice.contains("remove", Qt::CaseInsensitive)) << judged.advice.toStdString();
        }
        if (!c.facts.holder) {
            EXPECT_TRUE(judged.problem.contains(path)) << judged.problem.toStdString();
        }
    }
}

// The kernel's table of locks, as /proc/locks shows it to every account.
TEST(LockJudgement, TheHolderIsReadFromTheTableOfLocks)
{
    const dev_t device = makedev(0xfe, 0x01);
    const QByteArray table = "1: POSIX  ADVISORY  WRITE 300 fe:01:77 0 EOF\n"
                             "2: FLOCK  ADVISORY  WRITE 400 fe:01:1234 0 EOF\n"
                             "2: -> FLOCK  ADVISORY  WRITE 500 fe:01:1234 0 EOF\n"
                             "3: OFDLCK ADVISORY  WRITE -1 fe:01:5678 0 EOF\n"
                             "4: FLOCK  ADVISORY  WRITE 600 fe:02:1234 0 EOF\n"
                             "5: FLOCK  ADVISORY  WRITE 700 08:01:99 0 EOF\n"
                             "6: POSIX  ADVISORY  WRITE 800 08:01:99 0 EOF\n";
    const struct
    {
        const char* name;
        dev_t device;
        ino_t inode;
        pid_t self;
        std::optional<pid_t> holder;
    } cases[] = {
        {"a flock, with a process waiting for it", device, 1234, 1, 400},
        {"a POSIX lock", device, 77, 1, 300},
        {"an open file's lock, of no process", device, 5678, 1, 0},
        {"the same inode on another device", makedev(0xfe, 0x02), 1234, 1, 600},
        {"our own lock is no holder", makedev(0x08, 0x01), 99, 700, 800},
        {"no lock", device, 4321, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LockJudgement::holderIn(table, c.device, c.inode, c.self), c.holder);
    }
}

// What is gathered of a real lock: a copy in a child process holds it, of this account or of another, and the table
// of locks names it either way.
TEST(LockJudgement, TheHolderOfARealLockIsFoundWhoeverItBelongsTo)
{
    for (const bool otherAccount : {false, true}) {
        SCOPED_TRACE(otherAccount ? "nobody's copy" : "this account's copy");
        if (otherAccount && ::geteuid() != 0) {
            std::printf("skipped: another account's copy needs root\n");
            continue;
        }
        TempDir dir;
        ASSERT_TRUE(!otherAccount || OtherAccount::give(dir.path()));
        const QString path = dir.file("quillmere.lock");
        const LockingChild child(path, otherAccount);
        ASSERT_GT(child.pid(), 0);
        const std::optional<Facts> facts = LockJudgement::gather(path);
        ASSERT_TRUE(facts.has_value());
        ASSERT_TRUE(facts->holdersKnown);
        ASSERT_TRUE(facts->holder.has_value());
        EXPECT_EQ(facts->holder->pid, child.pid());
        EXPECT_EQ(facts->holder->account, std::optional<uid_t>(otherAccount ? OtherAccount::uid() : ::geteuid()));
        // A forked copy of this very program.
        EXPECT_TRUE(facts->holder->copy);
        EXPECT_EQ(LockJudgement::judge(path, *facts, ::geteuid()).verdict,
                  otherAccount ? Verdict::otherAccountsCopy : Verdict::undecided);
    }
    // Nobody holds a lock left by a crash; read-only, what it names is read too.
    TempDir dir;
    dir.write("quillmere.lock", "999999999\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("quillmere.lock")).constData(), 0444), 0);
    const auto judged = [&] {
        const std::optional<Facts> facts = LockJudgement::gather(dir.file("quillmere.lock"));
        if (!facts)
            return QByteArray("none");
        return QByteArray(facts->holder ? "held" : "free") + ' ' + QByteArray::number(facts->namedPid.value_or(0)) +
               ' ' + (facts->namedRunning ? "running" : "gone");
    };
    // Root may write any file; another account may not.
    if (::geteuid() == 0) {
        ASSERT_TRUE(OtherAccount::give(dir.path()));
        const auto seen = OtherAccount::run(judged);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, "free 999999999 gone");
    } else {
        EXPECT_EQ(judged(), "free 999999999 gone");
    }
    EXPECT_FALSE(LockJudgement::gather(dir.file("missing.lock")).has_value());
}

// As another account sees them: root's lock, made 0600 as every copy makes it, cannot be read, yet its holder is found;
// one that names pid 1 is held by nobody. Run as `nobody`.
TEST(LockJudgement, AnotherAccountsLockIsJudgedWithoutReadingIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's lock needs root";
    const QByteArray namingPidOne = "1\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by root's copy" : "root's, naming pid 1");
        TempDir dir;
        ASSERT_TRUE(OtherAccount::give(dir.path()));
        const QString path = dir.file("quillmere.lock");
        std::unique_ptr<LockingChild> child;
        if (held) {
            child = std::make_unique<LockingChild>(path, false);
            ASSERT_GT(child->pid(), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            dir.write("quillmere.lock", namingPidOne);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        }
        const auto seen = OtherAccount::run([&] {
            const std::optional<Facts> facts = LockJudgement::gather(path);
            if (!facts)
                return QByteArray("none");
            const LockJudgement::Judgement judged = LockJudgement::judge(path, *facts, ::geteuid());
            return QByteArray::number(int(judged.verdict)) + '\n' +
                   QByteArray::number(facts->holder ? facts->holder->pid : -1) + '\n' + judged.problem.toUtf8();
        });
        ASSERT_TRUE(seen.has_value());
        const QList<QByteArray> fields = seen->split('\n');
        ASSERT_EQ(fields.size(), 3) << seen->toStdString();
        if (held) {
            EXPECT_EQ(Verdict(fields[0].toInt()), Verdict::otherAccountsCopy) << seen->toStdString();
            EXPECT_EQ(fields[1].toInt(), child->pid());
            EXPECT_TRUE(
                fields[2].contains(QStringLiteral("run by the account root (pid %1)").arg(child->pid()).toUtf8()))
                << seen->toStdString();
        } else {
            EXPECT_EQ(Verdict(fields[0].toInt()), Verdict::leftInTheWay) << seen->toStdString();
            EXPECT_EQ(fields[1].toInt(), -1);
            EXPECT_TRUE(fields[2].contains("names no running copy and cannot be written by this account (it belongs to "
                                           "root, mode 0644)"))
                << seen->toStdString();
        }
    }
}

// A lock of this account's marked immutable cannot be replaced by any account, root included: it is judged so, with
// its mark read from the file.
TEST(LockJudgement, AnImmutableLockIsJudgedLeftInTheWay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "marking a file immutable needs root";
    TempDir dir;
    const QString path = dir.file("quillmere.lock");
    dir.write("quillmere.lock", "999999999\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    const ImmutableMark mark(path);
    if (!mark.set())
        GTEST_SKIP() << "this file system takes no immutable mark";
    const std::optional<Facts> facts = LockJudgement::gather(path);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->mark, "immutable");
    EXPECT_EQ(facts->writeError, EPERM);
    const LockJudgement::Judgement judged = LockJudgement::judge(path, *facts, ::geteuid());
    EXPECT_EQ(judged.verdict, Verdict::leftInTheWay);
    EXPECT_TRUE(judged.problem.contains("(it is marked immutable, mode")) << judged.problem.toStdString();
}

// A start in a process namespace of its own (as `unshare -p -f --mount-proc` or a sandbox starts it) sees in its /proc
// none of the processes outside it, nor their locks: a lock that a copy outside holds is never taken for a left one.
// Where the file can be read it is tested for a lock itself; where it cannot, the start says it cannot tell. Run as
// `nobody` in the namespace, beside copies of root's and of its own outside it.
TEST(LockJudgement, ALockHeldOutsideASandboxIsNeverTakenForALeftOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process namespace and another account need root";
    if (!OtherAccount::canSandbox())
        GTEST_SKIP() << "a process namespace cannot be made here";
    EXPECT_TRUE(LockJudgement::tableShowsEveryHolder());
    const QByteArray crashed = "999999999\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    const struct
    {
        const char* name;
        // Whose copy holds it outside the sandbox, if one does: root's or nobody's.
        std::optional<bool> heldByRoot;
        mode_t mode;
        std::vector<Verdict> verdicts;
    } cases[] = {
        // Older kernels show it in the table without a pid; newer ones leave it out, and it cannot be read.
        {"root's copy holds root's unreadable lock",
         true,
         0600,
         {Verdict::heldOutOfSight, Verdict::maybeHeldOutOfSight}},
        {"root's copy holds root's readable lock", true, 0644, {Verdict::heldOutOfSight}},
        {"root's unreadable lock that nobody holds", std::nullopt, 0600, {Verdict::maybeHeldOutOfSight}},
        {"root's readable lock that nobody holds", std::nullopt, 0644, {Verdict::leftInTheWay}},
        // Asked and waited for as any copy of this account's.
        {"the account's own copy holds its lock", false, 0600, {Verdict::undecided}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(OtherAccount::give(dir.path()));
        const QString path = dir.file("quillmere.lock");
        std::unique_ptr<LockingChild> child;
        if (c.heldByRoot) {
            child = std::make_unique<LockingChild>(path, !*c.heldByRoot);
            ASSERT_GT(child->pid(), 0);
        } else {
            dir.write("quillmere.lock", crashed);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const auto seen = OtherAccount::run(
            [&] {
                const std::optional<Facts> facts = LockJudgement::gather(path);
                if (!facts)
                    return QByteArray("none");
                const LockJudgement::Judgement judged = LockJudgement::judge(path, *facts, ::geteuid());
                return QByteArray(LockJudgement::tableShowsEveryHolder() ? "all" : "own") + '\n' +
                       QByteArray::number(int(judged.verdict)) + '\n' + judged.problem.toUtf8() + '\n' +
                       judged.advice.toUtf8();
            },
            true);
        ASSERT_TRUE(seen.has_value());
        const QList<QByteArray> fields = seen->split('\n');
        ASSERT_EQ(fields.size(), 4) << seen->toStdString();
        EXPECT_EQ(fields[0], "own");
        const Verdict verdict = Verdict(fields[1].toInt());
        EXPECT_NE(std::find(c.verdicts.begin(), c.verdicts.end(), verdict), c.verdicts.end()) << seen->toStdString();
        if (c.heldByRoot.value_or(false)) {
            EXPECT_FALSE(fields[2].contains("names no running copy")) << seen->toStdString();
            EXPECT_FALSE(fields[3].contains("emove")) << seen->toStdString();
            EXPECT_TRUE(fields[3].startsWith("Quit the Quillmere run by root on this data folder outside the sandbox"))
                << seen->toStdString();
        }
    }
}
