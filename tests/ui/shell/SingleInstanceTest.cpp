#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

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
    } cases[] = {
        {"an empty lock file", [](const TempDir& dir) { dir.write("quillmere.lock", ""); },
         SingleInstance::Outcome::primary},
        {"a lock file without a process id",
         [](const TempDir& dir) { dir.write("quillmere.lock", "quillmere\nsomewhere\n"); },
         SingleInstance::Outcome::primary},
        {"a folder in the lock file's place",
         [](const TempDir& dir) { ASSERT_TRUE(QDir(dir.path()).mkpath("quillmere.lock/kept")); },
         SingleInstance::Outcome::unwritable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.leave(dir);
        LogCapture log;
        SingleInstance instance(dir.path());
        instance.setStartupGrace(200);
        EXPECT_EQ(instance.acquire(), c.expected);
        EXPECT_FALSE(log.contains("does not answer"));
        if (c.expected == SingleInstance::Outcome::unwritable) {
            EXPECT_TRUE(instance.problem().contains(dir.file("quillmere.lock"))) << instance.problem().toStdString();
            EXPECT_TRUE(dir.exists("quillmere.lock/kept"));
        }
    }
}
