#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>

#include "shell/SingleInstance.h"
#include "support/FileModes.h"
#include "support/FullDisk.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"

TEST(SingleInstanceTest, SecondLaunchWakesTheFirstAndGivesWay)
{
    TempDir dir;
    SingleInstance first(dir.path());
    int shown = 0;
    first.onShowRequested = [&] { ++shown; };
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::primary);

    SingleInstance second(dir.path());
    EXPECT_EQ(second.acquire(), SingleInstance::Outcome::forwarded);
    EXPECT_TRUE(waitUntil([&] { return shown == 1; }));

    // Another data folder is another instance.
    TempDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_EQ(elsewhere.acquire(), SingleInstance::Outcome::primary);
    EXPECT_NE(SingleInstance::serverName(dir.path()), SingleInstance::serverName(other.path()));
}

TEST(SingleInstanceTest, LockOfACrashedCopyIsTakenOver)
{
    TempDir dir;
    // The pid of no running process on this host.
    dir.write("quillmere.lock", QByteArray("999999999\nquillmere\n") + QSysInfo::machineHostName().toUtf8() + "\n");
    SingleInstance instance(dir.path());
    EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::primary);
}

TEST(SingleInstanceTest, HolderThatDoesNotAnswerIsReportedNotIgnored)
{
    TempDir dir;
    QLockFile held(dir.file("quillmere.lock"));
    ASSERT_TRUE(held.tryLock(0));
    LogCapture log;
    SingleInstance instance(dir.path());
    instance.setStartupGrace(200);
    EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::unreachable);
    EXPECT_TRUE(log.contains("does not answer"));
}

TEST(SingleInstanceTest, CopyStartedAtTheSameInstantWaitsForTheFirstToComeUp)
{
    // The first copy holds the lock but does not listen yet; a moment later it either listens (and is told to show
    // the buddy) or goes away (and leaves the lock to the second).
    const struct
    {
        const char* name;
        bool firstListens;
        SingleInstance::Outcome expected;
    } cases[] = {
        {"first comes up", true, SingleInstance::Outcome::forwarded},
        {"first goes away", false, SingleInstance::Outcome::primary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        QLockFile held(dir.file("quillmere.lock"));
        ASSERT_TRUE(held.tryLock(0));
        QByteArray received;
        QThread* first = QThread::create([&] {
            // Stands for the first copy's start-up between taking the lock and listening.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!c.firstListens) {
                held.unlock();
                return;
            }
            QLocalServer server;
            if (!server.listen(SingleInstance::serverName(dir.path())) || !server.waitForNewConnection(10000))
                return;
            QLocalSocket* socket = server.nextPendingConnection();
            while (socket && !received.contains('\n') && socket->waitForReadyRead(10000))
                received += socket->readAll();
        });
        first->start();
        SingleInstance second(dir.path());
        EXPECT_EQ(second.acquire(), c.expected);
        first->wait();
        delete first;
        if (c.firstListens) {
            EXPECT_EQ(received, "show\n");
        }
    }
}

// A data folder that cannot be made is said so at once, not taken for another copy that does not answer.
TEST(SingleInstanceTest, ADataFolderThatCannotBeWrittenIsReportedAtOnce)
{
    TempDir home;
    home.write("data", "a file where the folder above the data folder should be");
    LogCapture log;
    SingleInstance instance(home.file("data/TobbinDaror"));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::unwritable);
    EXPECT_LT(elapsed.elapsed(), SingleInstance::defaultStartupGraceMs);
    EXPECT_TRUE(instance.problem().contains("Not a directory")) << instance.problem().toStdString();
    EXPECT_FALSE(log.contains("does not answer"));
}

namespace {

// Files this process writes may grow to a few bytes only, for as long as the object lives: enough for the write
// check's byte, not for the lock's details.
class TinyFileLimit
{
public:
    TinyFileLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        const struct rlimit tiny = {4, m_old.rlim_max};
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_set = ::setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    }
    ~TinyFileLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    TinyFileLimit(const TinyFileLimit&) = delete;
    TinyFileLimit& operator=(const TinyFileLimit&) = delete;
    bool set() const { return m_set; }

private:
    struct rlimit m_old
    {
    };
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace

// QLockFile makes its file under the umask; the lock is the user's alone as every file of the data folder is.
TEST(SingleInstanceTest, TheLockFileIsTheUsersAloneUnderTheUsualUmask)
{
    const mode_t mask = ::umask(022);
    TempDir dir;
    SingleInstance instance(dir.path());
    const SingleInstance::Outcome outcome = instance.acquire();
    ::umask(mask);
    ASSERT_EQ(outcome, SingleInstance::Outcome::primary);
    EXPECT_EQ(modeOf(dir.file("quillmere.lock")), mode_t(0600));
}

// A disk with no block left takes an empty file but not the lock's details: it is named at once as the cause, not
// taken for another copy that does not answer, and a data folder made for the start is taken away again.
TEST(SingleInstanceTest, AFullDiskIsReportedAtOnceAndLeavesTheFolderAsItWas)
{
    TempDir home;
    const FullDisk disk(home.file("data"), {{"TobbinDaror/chat.json", R"({"messages": []})"}});
    if (!disk.ready())
        GTEST_SKIP() << "a full tmpfs needs root";
    const QStringList before = QDir(home.file("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const char* folder : {"data/TobbinDaror", "data/Quillmere/TobbinDaror"}) {
        SCOPED_TRACE(folder);
        LogCapture log;
        SingleInstance instance(home.file(folder));
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::unwritable);
        EXPECT_LT(elapsed.elapsed(), SingleInstance::defaultStartupGraceMs);
        EXPECT_TRUE(instance.problem().contains("No space left on device")) << instance.problem().toStdString();
        EXPECT_FALSE(log.contains("does not answer"));
        EXPECT_EQ(QDir(home.file("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        EXPECT_EQ(QDir(home.file("data/TobbinDaror")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"chat.json"});
    }
}

// Only a lock another copy holds is waited for: a lock file that cannot be written is the folder's problem, and one
// that names no copy (cut short by a crash) is nobody's and is replaced.
TEST(SingleInstanceTest, ALockThatNoCopyHoldsIsNotTakenForAnotherCopy)
{
    {
        SCOPED_TRACE("the lock's details cannot be written, at a first start");
        TempDir home;
        LogCapture log;
        SingleInstance instance(home.file("data/TobbinDaror"));
        SingleInstance::Outcome outcome;
        {
            const TinyFileLimit limit;
            ASSERT_TRUE(limit.set());
            outcome = instance.acquire();
        }
        EXPECT_EQ(outcome, SingleInstance::Outcome::unwritable);
        EXPECT_TRUE(instance.problem().contains(home.file("data/TobbinDaror/quillmere.lock")))
            << instance.problem().toStdString();
        EXPECT_FALSE(log.contains("does not answer"));
        EXPECT_FALSE(home.exists("data"));
    }
    const struct
    {
        const char* name;
        std::function<void(const TempDir&)> leave;
        SingleInstance::Outcome expected;
        // What the problem names, when the folder is unwritable.
        const char* problem = "";
    } cases[] = {
        {"an empty lock file", [](const TempDir& dir) { dir.write("quillmere.lock", ""); },
         SingleInstance::Outcome::primary},
        {"a lock file without a process id",
         [](const TempDir& dir) { dir.write("quillmere.lock", "quillmere\nsomewhere\n"); },
         SingleInstance::Outcome::primary},
        {"a folder in the lock file's place",
         [](const TempDir& dir) { ASSERT_TRUE(QDir(dir.path()).mkpath("quillmere.lock/kept")); },
         SingleInstance::Outcome::unwritable, "a folder"},
        // Read as a lock file, it would wait for a writer forever.
        {"a named pipe in the lock file's place",
         [](const TempDir& dir) { ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("quillmere.lock")), 0600), 0); },
         SingleInstance::Outcome::unwritable, "a named pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.leave(dir);
        const mode_t kept = modeOf(dir.file("quillmere.lock"));
        LogCapture log;
        SingleInstance instance(dir.path());
        instance.setStartupGrace(200);
        EXPECT_EQ(instance.acquire(), c.expected);
        EXPECT_FALSE(log.contains("does not answer"));
        if (c.expected == SingleInstance::Outcome::unwritable) {
            EXPECT_TRUE(instance.problem().contains(dir.file("quillmere.lock"))) << instance.problem().toStdString();
            EXPECT_TRUE(instance.problem().contains(c.problem)) << instance.problem().toStdString();
            EXPECT_EQ(modeOf(dir.file("quillmere.lock")), kept);
        }
    }
}

namespace {

// A copy that has made its lock file and not yet locked it or written its details: stopped there, or on a slow disk.
struct MadeNotLocked
{
    const char* name;
    // Holds the lock file open as that copy does, until the returned function lets go.
    std::function<std::function<void()>(const QString& lock)> hold;
};

const MadeNotLocked madeNotLocked[] = {
    {"open in this process",
     [](const QString& lock) -> std::function<void()> {
         auto file = std::make_shared<QFile>(lock);
         if (!file->open(QIODevice::ReadOnly))
             return {};
         return [file] { file->close(); };
     }},
    {"open in another process",
     [](const QString& lock) -> std::function<void()> {
         auto process = std::make_shared<QProcess>();
         process->setStandardInputFile(lock);
         process->start(QStringLiteral("sleep"), {QStringLiteral("60")});
         if (!process->waitForStarted())
             return {};
         return [process] {
             process->kill();
             process->waitForFinished();
         };
     }},
    // Locked a moment before it writes its details.
    {"locked in this process, nothing written yet",
     [](const QString& lock) -> std::function<void()> {
         const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
         if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
             return {};
         return [fd] { ::close(fd); };
     }},
};

} // namespace

// A lock file that names no copy is replaced only when no process has it open: one that a copy has just made is that
// copy's, which is waited for as any holder, never taken from it nor named as the folder's problem.
TEST(SingleInstanceTest, ALockFileThatACopyHasJustMadeIsNotReplaced)
{
    for (const MadeNotLocked& c : madeNotLocked) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("quillmere.lock", "");
        const std::function<void()> letGo = c.hold(dir.file("quillmere.lock"));
        ASSERT_TRUE(letGo);
        {
            LogCapture log;
            SingleInstance instance(dir.path());
            instance.setStartupGrace(300);
            EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::unreachable) << instance.problem().toStdString();
            EXPECT_TRUE(log.contains("does not answer"));
            EXPECT_FALSE(log.contains("replaced"));
            EXPECT_TRUE(dir.exists("quillmere.lock"));
            EXPECT_EQ(dir.read("quillmere.lock"), QByteArray());
        }
        // A copy that dies there leaves it to the next start.
        letGo();
        SingleInstance next(dir.path());
        next.setStartupGrace(300);
        EXPECT_EQ(next.acquire(), SingleInstance::Outcome::primary);
    }
}

// Copies started together over a lock that names no running copy: exactly one takes it, and each of the others waits
// for that one to come up and brings it forward.
TEST(SingleInstanceTest, CopiesStartedTogetherOverALeftLockLeaveOneRunningAndWakeIt)
{
    const struct
    {
        const char* name;
        QByteArray lock;
    } cases[] = {
        {"an empty lock file", ""},
        // As a crash can leave it on the disk.
        {"a zero-filled lock file", QByteArray(16, '\0')},
        {"a lock file of garbage", "\x7f\x01\xffnot a lock\n"},
        {"the lock of a crashed copy", "999999999\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n"},
    };
    constexpr int copies = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("quillmere.lock", c.lock);
        LogCapture log;
        std::vector<SingleInstance::Outcome> outcomes(copies);
        std::vector<QString> problems(copies);
        std::latch started(copies);
        std::latch finished(copies);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < copies; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                // The winner must still hold the lock and listen while the others come to it.
                SingleInstance instance(dir.path());
                started.arrive_and_wait();
                outcomes[i] = instance.acquire();
                problems[i] = instance.problem();
                finished.arrive_and_wait();
            }));
            threads.back()->start();
        }
        for (const auto& thread : threads)
            thread->wait();
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), SingleInstance::Outcome::primary), 1);
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), SingleInstance::Outcome::forwarded), copies - 1)
            << (problems[0] + problems[1] + problems[2]).toStdString();
        EXPECT_FALSE(log.contains("does not answer"));
    }
}
