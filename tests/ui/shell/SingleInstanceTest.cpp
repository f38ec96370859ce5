#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThread>
#include <QTimer>

#include "shell/SingleInstance.h"
#include "support/FileModes.h"
#include "support/FullDisk.h"
#include "support/HungCopy.h"
#include "support/ReadyChild.h"
#include "support/ImmutableMark.h"
#include "support/LockingChild.h"
#include "support/OtherAccount.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"

// Each test's copies meet through a runtime folder of the test's own, as a session gives one to each login.
class SingleInstanceTest : public ::testing::Test
{
protected:
    SingleInstanceTest() { m_runtimeVariable.set(QFile::encodeName(m_runtime.path())); }

    TempDir m_runtime;

private:
    ScopedEnvironmentVariable m_runtimeVariable{"XDG_RUNTIME_DIR"};
};

namespace {

// A later launch runs on a thread of its own while this thread's loop serves the running copy, as two processes do:
// the launch waits for the running copy's answer.
SingleInstance::Outcome launchBeside(SingleInstance& launch)
{
    std::atomic<bool> done = false;
    SingleInstance::Outcome outcome = SingleInstance::Outcome::unreachable;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        outcome = launch.acquire();
        done = true;
    }));
    thread->start();
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60000));
    thread->wait();
    return outcome;
}

} // namespace

TEST_F(SingleInstanceTest, SecondLaunchWakesTheFirstAndGivesWay)
{
    TempDir dir;
    SingleInstance first(dir.path());
    int shown = 0;
    first.onShowRequested = [&] { ++shown; };
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::primary);

    SingleInstance second(dir.path());
    EXPECT_EQ(launchBeside(second), SingleInstance::Outcome::forwarded);
    EXPECT_EQ(shown, 1);

    // Another data folder is another instance.
    TempDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_EQ(elsewhere.acquire(), SingleInstance::Outcome::primary);
    EXPECT_NE(SingleInstance::serverName(dir.path()), SingleInstance::serverName(other.path()));
}

TEST_F(SingleInstanceTest, LockOfACrashedCopyIsTakenOver)
{
    TempDir dir;
    // The pid of no running process on this host.
    dir.write("quillmere.lock", QByteArray("999999999\nquillmere\n") + QSysInfo::machineHostName().toUtf8() + "\n");
    SingleInstance instance(dir.path());
    EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::primary);
}

TEST_F(SingleInstanceTest, HolderThatDoesNotAnswerIsReportedNotIgnored)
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

TEST_F(SingleInstanceTest, CopyStartedAtTheSameInstantWaitsForTheFirstToComeUp)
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
            if (socket && socket->write("shown\n") > 0)
                socket->waitForBytesWritten(10000);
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
TEST_F(SingleInstanceTest, ADataFolderThatCannotBeWrittenIsReportedAtOnce)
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
TEST_F(SingleInstanceTest, TheLockFileIsTheUsersAloneUnderTheUsualUmask)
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
TEST_F(SingleInstanceTest, AFullDiskIsReportedAtOnceAndLeavesTheFolderAsItWas)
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
        EXPECT_EQ(instance.advice(), "Make the folder writable, then start Quillmere again.");
        EXPECT_FALSE(log.contains("does not answer"));
        EXPECT_EQ(QDir(home.file("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        EXPECT_EQ(QDir(home.file("data/TobbinDaror")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"chat.json"});
    }
}

// Only a lock another copy holds is waited for: a lock file that cannot be written is the folder's problem, and one
// that names no copy (cut short by a crash) is nobody's and is replaced.
TEST_F(SingleInstanceTest, ALockThatNoCopyHoldsIsNotTakenForAnotherCopy)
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
        EXPECT_EQ(instance.advice(), "Make the folder writable, then start Quillmere again.");
        EXPECT_FALSE(log.contains("does not answer"));
        EXPECT_FALSE(home.exists("data"));
    }
    const struct
    {
        const char* name;
        std::function<void(const TempDir&)> leave;
        SingleInstance::Outcome expected;
        // What the problem names and what the user is told to do, when the folder is unwritable.
        const char* problem = "";
        const char* advice = "";
    } cases[] = {
        {"an empty lock file", [](const TempDir& dir) { dir.write("quillmere.lock", ""); },
         SingleInstance::Outcome::primary},
        {"a lock file without a process id",
         [](const TempDir& dir) { dir.write("quillmere.lock", "quillmere\nsomewhere\n"); },
         SingleInstance::Outcome::primary},
        {"a folder in the lock file's place",
         [](const TempDir& dir) { ASSERT_TRUE(QDir(dir.path()).mkpath("quillmere.lock/kept")); },
         SingleInstance::Outcome::unwritable, "is a folder, not a file",
         "Remove the folder from the lock file's place, then start Quillmere again."},
        // Read as a lock file, it would wait for a writer forever.
        {"a named pipe in the lock file's place",
         [](const TempDir& dir) { ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("quillmere.lock")), 0600), 0); },
         SingleInstance::Outcome::unwritable, "is a named pipe, not a file",
         "Remove the named pipe from the lock file's place, then start Quillmere again."},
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
            EXPECT_EQ(instance.advice(), c.advice);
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
    // A copy of this very program, as this test stands for one.
    {"open in another copy",
     [](const QString& lock) -> std::function<void()> {
         const int fd = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
         if (fd < 0)
             return {};
         const pid_t copy = ::fork();
         if (copy == 0) {
             while (true)
                 ::pause();
         }
         ::close(fd);
         if (copy < 0)
             return {};
         return [copy] {
             ::kill(copy, SIGKILL);
             ::waitpid(copy, nullptr, 0);
         };
     }},
    // Started before the program on the disk was replaced by a newer build: another executable of the same name.
    {"open in a copy of an older build",
     [](const QString& lock) -> std::function<void()> {
         QFile comm(QStringLiteral("/proc/self/comm"));
         if (!comm.open(QIODevice::ReadOnly))
             return {};
         auto folder = std::make_shared<TempDir>();
         const QString older = folder->file(QString::fromLocal8Bit(comm.readAll().trimmed()));
         if (!QFile::copy(QStringLiteral("/bin/sleep"), older))
             return {};
         auto process = std::make_shared<QProcess>();
         process->setStandardInputFile(lock);
         process->start(older, {QStringLiteral("60")});
         if (!process->waitForStarted())
             return {};
         return [process, folder] {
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
TEST_F(SingleInstanceTest, ALockFileThatACopyHasJustMadeIsNotReplaced)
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
TEST_F(SingleInstanceTest, CopiesStartedTogetherOverALeftLockLeaveOneRunningAndWakeIt)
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
        std::atomic<int> ended = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < copies; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                // The winner must still hold the lock and listen while the others come to it.
                SingleInstance instance(dir.path());
                started.arrive_and_wait();
                outcomes[i] = instance.acquire();
                problems[i] = instance.problem();
                ++ended;
                // The winner answers the others from its own loop.
                QEventLoop loop;
                while (ended.load() < copies)
                    loop.processEvents(QEventLoop::AllEvents, 20);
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

namespace {

// A copy in a child process that has taken the lock and listens, and then comes up for `busyMs` of its main thread's
// work before it answers a request; one that never answers when `busyMs` is negative (asleep, or stopped).
class ComingUpCopy
{
public:
    ComingUpCopy(const QString& dataDirectory, int busyMs)
        : m_child([&dataDirectory, busyMs](const ReadyChild::Ready& ready) {
              QLockFile lock(QDir(dataDirectory).filePath(QStringLiteral("quillmere.lock")));
              const QByteArray name = QFile::encodeName(SingleInstance::serverName(dataDirectory));
              struct sockaddr_un address = {};
              address.sun_family = AF_UNIX;
              std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
              const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
              ready(lock.tryLock(0) && listener >= 0 &&
                    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(listener, 8) == 0);
              if (busyMs >= 0) {
                  // The start-up's work on its main thread, before its loop reads requests.
                  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
                  while (std::chrono::steady_clock::now() < until) {
                  }
                  const int connection = ::accept(listener, nullptr, nullptr);
                  char request[16] = {};
                  if (connection >= 0 && ::read(connection, request, sizeof request) > 0) {
                      [[maybe_unused]] const auto written = ::write(connection, "shown\n", 6);
                  }
              }
              ReadyChild::pauseForever();
          })
    {
    }
    pid_t pid() const { return m_child.pid(); }

private:
    ReadyChild m_child;
};

} // namespace

// A copy that has taken the lock and listens reads requests only once its start-up is done, which on a busy machine
// outlasts a later start's grace: the later start waits for it while its main thread is seen at work, and brings it
// forward; one that does no work (asleep, or stopped) is said not to answer once the grace is spent.
TEST_F(SingleInstanceTest, ALaunchWaitsPastTheGraceForACopyComingUpWhileItWorks)
{
    const struct
    {
        const char* name;
        int busyMs;
        bool stopped;
        SingleInstance::Outcome expected;
    } cases[] = {
        {"coming up for three seconds", 3000, false, SingleInstance::Outcome::forwarded},
        {"asleep", -1, false, SingleInstance::Outcome::unreachable},
        {"stopped", 3000, true, SingleInstance::Outcome::unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ComingUpCopy copy(dir.path(), c.busyMs);
        ASSERT_GT(copy.pid(), 0);
        if (c.stopped) {
            ASSERT_EQ(::kill(copy.pid(), SIGSTOP), 0);
        }
        LogCapture log;
        SingleInstance launch(dir.path());
        launch.setStartupGrace(500);
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(launch.acquire(), c.expected) << log.lines().join('\n').toStdString();
        if (c.expected == SingleInstance::Outcome::unreachable) {
            EXPECT_TRUE(log.contains("does not answer"));
            // Not held until the longest start-up runs out.
            EXPECT_LT(elapsed.elapsed(), 10000);
        }
    }
}

// A copy that does not answer is said so once the grace is spent, with its pid and what to do: one that came up and
// hangs (its main thread spinning) or was stopped since, and one that has spun since long before the longest start-up
// (hung while coming up), however busy its main thread is.
TEST_F(SingleInstanceTest, ACopyThatDoesNotAnswerIsNamedWithWhatToDoOnceTheGraceIsSpent)
{
    enum class Kind
    {
        hungOnceUp,
        stoppedOnceUp,
        debuggedOnceUp,
        hungComingUp,
    };
    const struct
    {
        const char* name;
        Kind kind;
        const char* why;
        const char* advice;
    } cases[] = {
        {"hung once up", Kind::hungOnceUp, "it may have stopped responding",
         "Quit the running Quillmere, or end it if it does not respond (kill %1), then start Quillmere again."},
        {"stopped once up", Kind::stoppedOnceUp, "it is stopped",
         "Let the running Quillmere go on (kill -CONT %1), or end it (kill -KILL %1), then start Quillmere again."},
        {"held by a debugger once up", Kind::debuggedOnceUp, "a debugger holds it",
         "Let the debugger go on or detach it from the running Quillmere (pid %1), or end it (kill -KILL %1), then "
         "start Quillmere again."},
        {"spinning long past its start", Kind::hungComingUp, "it may have stopped responding",
         "Quit the running Quillmere, or end it if it does not respond (kill %1), then start Quillmere again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<HungCopy> hung;
        std::unique_ptr<ComingUpCopy> comingUp;
        pid_t pid = 0;
        if (c.kind == Kind::hungComingUp) {
            comingUp = std::make_unique<ComingUpCopy>(dir.path(), 600000);
            pid = comingUp->pid();
        } else {
            hung = std::make_unique<HungCopy>(dir.path());
            pid = hung->pid();
        }
        ASSERT_GT(pid, 0);
        if (c.kind == Kind::stoppedOnceUp) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        }
        if (c.kind == Kind::debuggedOnceUp) {
            if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
                std::printf("skipped: %s: this system does not let a test trace its child\n", c.name);
                continue;
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSTOPPED(status));
        }
        LogCapture log;
        SingleInstance launch(dir.path());
        launch.setStartupGrace(500);
        // Its start is long past by then.
        if (c.kind == Kind::hungComingUp)
            launch.setLongestStartUp(300);
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(launch.acquire(), SingleInstance::Outcome::unreachable) << log.lines().join('\n').toStdString();
        // Not held for the longest start-up, nor for the progress window once more.
        EXPECT_LT(elapsed.elapsed(), 5000);
        EXPECT_TRUE(log.contains("does not answer"));
        EXPECT_EQ(launch.obstacle(), SingleInstance::Obstacle::unansweringCopy);
        const QString lock = dir.file("quillmere.lock");
        EXPECT_TRUE(launch.problem().startsWith(
            QStringLiteral("the Quillmere with pid %1 holds the lock file %2 but has not answered in ")
                .arg(pid)
                .arg(lock)))
            << launch.problem().toStdString();
        EXPECT_TRUE(launch.problem().endsWith(QLatin1String(c.why))) << launch.problem().toStdString();
        EXPECT_EQ(launch.advice(), QString::fromLatin1(c.advice).arg(pid));
        EXPECT_EQ(dir.entries(), QStringList{"quillmere.lock"});
    }
}

// The disk under the data folder fills while a copy runs: a later start still finds that copy and brings it forward,
// and writes nothing.
TEST_F(SingleInstanceTest, ARunningCopyIsBroughtForwardAfterItsDiskFills)
{
    TempDir home;
    FullDisk disk(home.file("data"), {{"TobbinDaror/chat.json", R"({"messages": []})"}}, false);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs needs root";
    SingleInstance first(home.file("data/TobbinDaror"));
    int shown = 0;
    first.onShowRequested = [&] { ++shown; };
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::primary);
    ASSERT_TRUE(disk.fill());
    const QByteArray lock = home.read("data/TobbinDaror/quillmere.lock");

    SingleInstance second(home.file("data/TobbinDaror"));
    EXPECT_EQ(launchBeside(second), SingleInstance::Outcome::forwarded) << second.problem().toStdString();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(QDir(home.file("data/TobbinDaror")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"chat.json", "quillmere.lock"}));
    EXPECT_EQ(home.read("data/TobbinDaror/quillmere.lock"), lock);
}

namespace {

// Whether the process has the file open.
bool hasOpen(qint64 pid, const QString& path)
{
    QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList fds = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(fds.cbegin(), fds.cend(),
                       [&](const QString& fd) { return QFile::symLinkTarget(descriptors.filePath(fd)) == path; });
}

} // namespace

// A program that is no copy holds open a lock file naming no copy and never locks it: the copy still keeps its
// hands off the file, and once the grace runs out says what holds it as the data folder's problem; when the program
// has ended, the next start takes the lock.
TEST_F(SingleInstanceTest, ALockFileHeldOpenByAnotherProgramIsNamedAsTheFoldersProblem)
{
    const struct
    {
        const char* name;
        QString program;
        // The lock file's path stands for %1.
        QStringList arguments;
        bool lockAsInput;
    } cases[] = {
        {"a program reading it", QStringLiteral("sleep"), {QStringLiteral("60")}, true},
        {"tail -f", QStringLiteral("tail"), {QStringLiteral("-f"), QStringLiteral("%1")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("quillmere.lock", "");
        const QString lock = dir.file("quillmere.lock");
        QProcess holder;
        if (c.lockAsInput)
            holder.setStandardInputFile(lock);
        QStringList arguments;
        for (const QString& argument : c.arguments)
            arguments << QString(argument).replace(QLatin1String("%1"), lock);
        holder.start(c.program, arguments);
        ASSERT_TRUE(holder.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return hasOpen(holder.processId(), lock); }));
        {
            LogCapture log;
            SingleInstance instance(dir.path());
            instance.setStartupGrace(300);
            QElapsedTimer elapsed;
            elapsed.start();
            EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::unwritable);
            EXPECT_GE(elapsed.elapsed(), 300);
            EXPECT_EQ(instance.problem(),
                      QStringLiteral("the lock file %1 names no running copy and is held open by %2 (pid %3)")
                          .arg(lock, c.program)
                          .arg(holder.processId()));
            EXPECT_EQ(instance.advice(),
                      QStringLiteral("Close %1 (pid %2), or remove the lock file, then start Quillmere again.")
                          .arg(c.program)
                          .arg(holder.processId()));
            EXPECT_FALSE(log.contains("does not answer"));
            EXPECT_EQ(dir.entries(), QStringList{"quillmere.lock"});
            EXPECT_EQ(dir.read("quillmere.lock"), QByteArray());
        }
        holder.kill();
        holder.waitForFinished();
        SingleInstance next(dir.path());
        EXPECT_EQ(next.acquire(), SingleInstance::Outcome::primary);
    }
}

namespace {

uid_t nobody()
{
    const struct passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

bool chownToNobody(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), nobody(), nobody()) == 0;
}

// Makes a folder with exactly this mode, another account's when `theirs`.
bool makeFolder(const QString& path, mode_t mode, bool theirs = false)
{
    return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0 &&
           (!theirs || chownToNobody(path));
}

// A socket of another account listening at a name: whoever sends to it, sends to that account.
class ForeignSocket
{
public:
    explicit ForeignSocket(const QString& name)
    {
        m_ready = m_server.listen(name) && chownToNobody(m_server.fullServerName());
    }
    bool ready() const { return m_ready; }
    QString path() const { return m_server.fullServerName(); }
    // Whether anyone has connected to it by now; a connection made before the call waits in the backlog already.
    bool reached() { return m_server.hasPendingConnections() || m_server.waitForNewConnection(0); }

private:
    QLocalServer m_server;
    bool m_ready = false;
};

// A socket file that nobody listens on, as a copy killed in its stride leaves it.
bool leaveStaleSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

uid_t ownerOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

} // namespace

// Copies of one data folder meet through a socket in a place only this user can make entries in: the session's
// runtime folder when it is the user's alone, else a folder of the user's own in the temporary folder, made closed to
// others. A socket left there by a crashed copy is replaced, and another data folder never meets them.
TEST_F(SingleInstanceTest, LaunchesMeetThroughASocketOnlyThisUserCanMake)
{
    const mode_t mask = ::umask(022);
    const auto restoreMask = qScopeGuard([mask] { ::umask(mask); });
    const struct
    {
        const char* name;
        // Readies the runtime folder (empty: unset) and the temporary folder; gives the folder the socket goes in.
        std::function<QString(const TempDir& runtime, const TempDir& temporary)> prepare;
        // Makes an entry of another account's, which needs root.
        bool otherAccount = false;
    } cases[] = {
        {"in the runtime folder",
         [](const TempDir& runtime, const TempDir&) {
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
             return runtime.path();
         }},
        {"no runtime folder",
         [](const TempDir&, const TempDir& temporary) {
             qunsetenv("XDG_RUNTIME_DIR");
             return temporary.file(QStringLiteral("quillmere-%1").arg(::geteuid()));
         }},
        {"a runtime folder of another account",
         [](const TempDir& runtime, const TempDir& temporary) {
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
             EXPECT_TRUE(chownToNobody(runtime.path()));
             return temporary.file(QStringLiteral("quillmere-%1").arg(::geteuid()));
         },
         true},
        {"a runtime folder open to others",
         [](const TempDir& runtime, const TempDir& temporary) {
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
             ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
             return temporary.file(QStringLiteral("quillmere-%1").arg(::geteuid()));
         }},
        {"a socket left by a crashed copy",
         [](const TempDir& runtime, const TempDir&) {
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
             return runtime.path();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherAccount && ::geteuid() != 0) {
            std::printf("skipped: %s needs root\n", c.name);
            continue;
        }
        const ScopedEnvironmentVariable runtimeVariable("XDG_RUNTIME_DIR");
        ScopedEnvironmentVariable temporaryVariable("TMPDIR");
        TempDir runtime;
        TempDir temporary;
        temporaryVariable.set(QFile::encodeName(temporary.path()));
        TempDir dir;
        const QString folder = c.prepare(runtime, temporary);
        const QString socket = SingleInstance::serverName(dir.path());
        EXPECT_EQ(QFileInfo(socket).path(), folder);
        if (QLatin1String(c.name) == QLatin1String("a socket left by a crashed copy")) {
            ASSERT_TRUE(leaveStaleSocket(socket));
        }
        SingleInstance first(dir.path());
        int shown = 0;
        first.onShowRequested = [&] { ++shown; };
        ASSERT_EQ(first.acquire(), SingleInstance::Outcome::primary);
        struct stat st = {};
        ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(modeOf(folder), mode_t(0700));

        SingleInstance second(dir.path());
        EXPECT_EQ(launchBeside(second), SingleInstance::Outcome::forwarded);
        EXPECT_EQ(shown, 1);

        TempDir other;
        SingleInstance elsewhere(other.path());
        EXPECT_EQ(elsewhere.acquire(), SingleInstance::Outcome::primary);
        EXPECT_NE(SingleInstance::serverName(other.path()), socket);
    }
}

// Without a runtime folder, the folder of the user's own in the temporary folder has a name anyone can work out. When
// another account has made it first (or it is a link, a file, or open to others), a copy neither listens there nor
// sends a later launch's request there: each says why in the log, and another account's socket is left alone.
TEST_F(SingleInstanceTest, NoSocketIsMadeOrUsedWhereAnotherAccountCouldReachIt)
{
    const struct
    {
        const char* name;
        // Makes what is in the folder's place; gives a folder of another account's to listen in, or empty for none.
        std::function<QString(const QString& place, const TempDir& temporary)> take;
        const char* reason;
        // Makes an entry of another account's, which needs root.
        bool otherAccount = false;
    } cases[] = {
        {"another account's folder, open to all",
         [](const QString& place, const TempDir&) {
             EXPECT_TRUE(makeFolder(place, 0777, true));
             return place;
         },
         "belongs to another account", true},
        {"another account's folder, closed to others",
         [](const QString& place, const TempDir&) {
             EXPECT_TRUE(makeFolder(place, 0755, true));
             return place;
         },
         "belongs to another account", true},
        {"a link to another account's folder",
         [](const QString& place, const TempDir& temporary) {
             const QString target = temporary.file("theirs");
             EXPECT_TRUE(makeFolder(target, 0700, true));
             EXPECT_TRUE(QFile::link(target, place));
             EXPECT_TRUE(chownToNobody(place));
             return place;
         },
         "is a symbolic link", true},
        {"a folder of ours open to others",
         [](const QString& place, const TempDir&) {
             EXPECT_TRUE(makeFolder(place, 0777));
             return place;
         },
         "is open to other accounts (mode 0777)"},
        {"a file",
         [](const QString& place, const TempDir&) {
             QFile file(place);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             return QString();
         },
         "is not a folder"},
    };
    const ScopedEnvironmentVariable runtimeVariable("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherAccount && ::geteuid() != 0) {
            std::printf("skipped: %s needs root\n", c.name);
            continue;
        }
        ScopedEnvironmentVariable temporaryVariable("TMPDIR");
        TempDir temporary;
        temporaryVariable.set(QFile::encodeName(temporary.path()));
        const QString place = temporary.file(QStringLiteral("quillmere-%1").arg(::geteuid()));
        TempDir dir;
        const bool listening = !c.take(place, temporary).isEmpty();
        std::unique_ptr<ForeignSocket> foreign;
        if (listening) {
            foreign = std::make_unique<ForeignSocket>(SingleInstance::serverName(dir.path()));
            ASSERT_TRUE(foreign->ready());
        }
        struct stat before = {};
        ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &before), 0);

        LogCapture log;
        SingleInstance first(dir.path());
        EXPECT_EQ(first.acquire(), SingleInstance::Outcome::primary);
        EXPECT_TRUE(log.contains(c.reason)) << log.lines().join('\n').toStdString();
        SingleInstance second(dir.path());
        second.setStartupGrace(200);
        EXPECT_EQ(second.acquire(), SingleInstance::Outcome::unreachable);

        struct stat after = {};
        ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (listening) {
            EXPECT_FALSE(foreign->reached());
            EXPECT_EQ(ownerOf(foreign->path()), nobody());
            EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{QFileInfo(foreign->path()).fileName()});
        }
    }
}

// Only root can put another account's socket in the user's own place; a later launch still never sends its request to
// it. The copy that takes the lock replaces it with its own, which later launches then reach.
TEST_F(SingleInstanceTest, ARequestIsNeverSentToAnotherAccountsSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's socket needs root";
    TempDir dir;
    auto foreign = std::make_unique<ForeignSocket>(SingleInstance::serverName(dir.path()));
    ASSERT_TRUE(foreign->ready());
    {
        // A copy holds the lock.
        QLockFile held(dir.file("quillmere.lock"));
        ASSERT_TRUE(held.tryLock(0));
        LogCapture log;
        SingleInstance second(dir.path());
        second.setStartupGrace(200);
        EXPECT_EQ(second.acquire(), SingleInstance::Outcome::unreachable);
        EXPECT_FALSE(foreign->reached());
        EXPECT_TRUE(log.contains("is not a socket of this account's")) << log.lines().join('\n').toStdString();
    }
    SingleInstance first(dir.path());
    int shown = 0;
    first.onShowRequested = [&] { ++shown; };
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::primary);
    EXPECT_EQ(ownerOf(SingleInstance::serverName(dir.path())), ::geteuid());
    EXPECT_FALSE(foreign->reached());
    SingleInstance later(dir.path());
    EXPECT_EQ(launchBeside(later), SingleInstance::Outcome::forwarded);
    EXPECT_EQ(shown, 1);
}

namespace {

// What a running copy does with a later launch's request, on a thread of its own, while this test holds its lock.
enum class Holder
{
    // Reads the request, shows the buddy and says so.
    answers,
    // Reads the request and never answers, as an older build does.
    readsWithoutAnswer,
    // Stopped: the request waits in its socket's queue.
    stalled,
    // Begins to quit with the request still queued, then ends its teardown and lets go of the lock.
    quitsWithTheRequestQueued,
    // Has begun to quit: keeps the socket's name but takes no connection, then lets go of the lock.
    quitting,
};

class FakeRunningCopy
{
public:
    // `teardownMs`: how long its quit takes before it lets go of the lock; a negative time holds it past the test.
    FakeRunningCopy(Holder behaviour, const QString& dataDirectory, int teardownMs)
        : m_lock(QDir(dataDirectory).filePath(QStringLiteral("quillmere.lock")))
    {
        const QByteArray name = QFile::encodeName(SingleInstance::serverName(dataDirectory));
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ready = m_lock.tryLock(0) && m_listener >= 0 &&
                  ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  (behaviour == Holder::quitting || ::listen(m_listener, 8) == 0);
        if (!m_ready)
            return;
        m_thread = std::thread([this, behaviour, teardownMs, name] {
            if (behaviour == Holder::answers || behaviour == Holder::readsWithoutAnswer) {
                const int connection = ::accept(m_listener, nullptr, nullptr);
                char request[16] = {};
                if (connection >= 0 && ::read(connection, request, sizeof request) > 0) {
                    m_requests = QByteArray(request);
                    if (behaviour == Holder::answers) {
                        [[maybe_unused]] const auto written = ::write(connection, "shown\n", 6);
                    }
                }
                m_done.wait(false);
                if (connection >= 0)
                    ::close(connection);
                return;
            }
            if (behaviour == Holder::stalled) {
                m_done.wait(false);
                return;
            }
            // The teardown: the request is never read, and the lock and the name go at its end.
            if (teardownMs >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(teardownMs));
            else
                m_done.wait(false);
            ::close(std::exchange(m_listener, -1));
            ::unlink(name.constData());
            m_lock.unlock();
        });
    }
    ~FakeRunningCopy()
    {
        m_done = true;
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool ready() const { return m_ready; }
    // What it read of the launch's request.
    QByteArray requests() const { return m_requests; }

private:
    QLockFile m_lock;
    int m_listener = -1;
    bool m_ready = false;
    std::atomic<bool> m_done = false;
    QByteArray m_requests;
    std::thread m_thread;
};

} // namespace

// A later launch says the buddy was shown only on the running copy's answer, never on a request written into its
// socket's queue: a copy that quits meanwhile never reads it, and the launch waits for its lock and starts in its
// place, or says that it is still quitting when it outlasts the grace.
TEST_F(SingleInstanceTest, OnlyTheRunningCopysAnswerCountsAsShown)
{
    const struct
    {
        const char* name;
        Holder holder;
        int teardownMs;
        SingleInstance::Outcome expected;
        const char* logged;
    } cases[] = {
        {"it answers", Holder::answers, 0, SingleInstance::Outcome::forwarded, ""},
        {"an older build that never answers", Holder::readsWithoutAnswer, 0, SingleInstance::Outcome::asked,
         "without answering"},
        {"a stalled copy", Holder::stalled, 0, SingleInstance::Outcome::unreachable, "does not answer"},
        {"it quits with the request queued", Holder::quitsWithTheRequestQueued, 400, SingleInstance::Outcome::primary,
         ""},
        {"its quit has begun and ends within the grace", Holder::quitting, 400, SingleInstance::Outcome::primary, ""},
        {"its quit has begun and outlasts the grace", Holder::quitting, -1, SingleInstance::Outcome::quitting,
         "is quitting and has not let go"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeRunningCopy holder(c.holder, dir.path(), c.teardownMs);
        ASSERT_TRUE(holder.ready());
        LogCapture log;
        SingleInstance launch(dir.path());
        launch.setStartupGrace(1500);
        EXPECT_EQ(launch.acquire(), c.expected) << log.lines().join('\n').toStdString();
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.lines().join('\n').toStdString();
        } else {
            EXPECT_FALSE(log.contains("does not answer")) << log.lines().join('\n').toStdString();
        }
        if (c.holder == Holder::answers || c.holder == Holder::readsWithoutAnswer) {
            EXPECT_EQ(holder.requests(), "show\n");
        }
    }
}

// The running copy stops taking launches as its quit begins (the application's loop is quit), while its teardown
// still holds the lock: a launch then waits for the lock and runs in its place once the teardown ends, or says that
// the copy is still quitting when the teardown outlasts the grace.
TEST_F(SingleInstanceTest, ALaunchDuringAQuitWaitsForTheTeardownToEnd)
{
    const struct
    {
        const char* name;
        // How long the teardown holds the lock; until the launch has ended when negative.
        int teardownMs;
        int graceMs;
        SingleInstance::Outcome expected;
    } cases[] = {
        {"a teardown of two seconds", 2000, SingleInstance::defaultStartupGraceMs, SingleInstance::Outcome::primary},
        {"a teardown longer than the grace", -1, 1500, SingleInstance::Outcome::quitting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto running = std::make_unique<SingleInstance>(dir.path());
        int shown = 0;
        running->onShowRequested = [&] { ++shown; };
        ASSERT_EQ(running->acquire(), SingleInstance::Outcome::primary);
        // "Quit Quillmere": the loop ends, and the teardown follows without it.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();

        LogCapture log;
        std::atomic<bool> done = false;
        SingleInstance::Outcome outcome = SingleInstance::Outcome::unreachable;
        SingleInstance launch(dir.path());
        launch.setStartupGrace(c.graceMs);
        std::thread launching([&] {
            outcome = launch.acquire();
            done = true;
            done.notify_all();
        });
        if (c.teardownMs >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.teardownMs));
        else
            done.wait(false);
        running.reset();
        launching.join();
        EXPECT_EQ(outcome, c.expected) << log.lines().join('\n').toStdString();
        if (c.expected == SingleInstance::Outcome::quitting) {
            EXPECT_EQ(launch.obstacle(), SingleInstance::Obstacle::quittingCopy);
            EXPECT_TRUE(launch.problem().contains(
                QStringLiteral("has begun to quit and still holds the lock file %1").arg(dir.file("quillmere.lock"))))
                << launch.problem().toStdString();
            EXPECT_TRUE(launch.advice().startsWith(QLatin1String("Start Quillmere again once it has ended")))
                << launch.advice().toStdString();
        }
        EXPECT_EQ(shown, 0);
        EXPECT_FALSE(log.contains("does not answer")) << log.lines().join('\n').toStdString();
    }
}

// A lock file left by a crash that this account cannot write (left by a start under sudo, or read-only) cannot be
// replaced: it is named at once as the data folder's problem with what to do, and left as it is. One of the account's
// own that it can write is replaced as before. Run as `nobody`, as root can write any file.
TEST_F(SingleInstanceTest, ALeftLockFileThisAccountCannotWriteIsNamedWithWhatToDo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's lock file needs root";
    const QByteArray crashed = "999999999\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    const struct
    {
        const char* name;
        QByteArray lock;
        // Its owner, nobody's otherwise.
        bool roots;
        mode_t mode;
        SingleInstance::Outcome expected;
        const char* problem;
        const char* advice;
    } cases[] = {
        {"root's, of a crashed copy", crashed, true, 0644, SingleInstance::Outcome::unwritable,
         "cannot be written by this account (it belongs to root, mode 0644)",
         "Remove the lock file, or make this account its owner, then start Quillmere again."},
        {"root's, of garbage", "\x7f\x01\xffnot a lock\n", true, 0644, SingleInstance::Outcome::unwritable,
         "cannot be written by this account (it belongs to root, mode 0644)",
         "Remove the lock file, or make this account its owner, then start Quillmere again."},
        {"root's, unreadable", crashed, true, 0600, SingleInstance::Outcome::unwritable,
         "cannot be written by this account (it belongs to root, mode 0600)",
         "Remove the lock file, or make this account its owner, then start Quillmere again."},
        // Pid 1 runs, but it is no copy and holds no lock on the file.
        {"root's, naming pid 1", "1\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n", true, 0644,
         SingleInstance::Outcome::unwritable, "cannot be written by this account (it belongs to root, mode 0644)",
         "Remove the lock file, or make this account its owner, then start Quillmere again."},
        {"its own read-only, of a crashed copy", crashed, false, 0444, SingleInstance::Outcome::unwritable,
         "cannot be written by this account (it is this account's but read-only, mode 0444)",
         "Remove the lock file, or make it writable, then start Quillmere again."},
        {"its own read-only, empty", "", false, 0444, SingleInstance::Outcome::unwritable,
         "cannot be written by this account (it is this account's but read-only, mode 0444)",
         "Remove the lock file, or make it writable, then start Quillmere again."},
        {"its own writable, of a crashed copy", crashed, false, 0600, SingleInstance::Outcome::primary, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir runtime;
        ASSERT_TRUE(chownToNobody(dir.path()) && chownToNobody(runtime.path()));
        const QString lock = dir.file("quillmere.lock");
        dir.write("quillmere.lock", c.lock);
        ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), c.mode), 0);
        ASSERT_TRUE(c.roots || chownToNobody(lock));
        const auto result = OtherAccount::run([&] {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
            SingleInstance instance(dir.path());
            QElapsedTimer elapsed;
            elapsed.start();
            const SingleInstance::Outcome outcome = instance.acquire();
            return QByteArray::number(int(outcome)) + '\n' + QByteArray::number(elapsed.elapsed()) + '\n' +
                   (instance.obstacle() == SingleInstance::Obstacle::lock ? "1" : "0") + '\n' +
                   instance.problem().toUtf8() + '\n' + instance.advice().toUtf8();
        });
        ASSERT_TRUE(result.has_value());
        const QList<QByteArray> fields = result->split('\n');
        ASSERT_EQ(fields.size(), 5) << result->toStdString();
        EXPECT_EQ(SingleInstance::Outcome(fields[0].toInt()), c.expected) << result->toStdString();
        if (c.expected != SingleInstance::Outcome::unwritable)
            continue;
        EXPECT_LT(fields[1].toInt(), SingleInstance::defaultStartupGraceMs);
        EXPECT_EQ(fields[2], "1");
        EXPECT_TRUE(fields[3].contains(QFile::encodeName(lock))) << fields[3].toStdString();
        EXPECT_TRUE(fields[3].contains(c.problem)) << fields[3].toStdString();
        EXPECT_EQ(fields[4], c.advice);
        EXPECT_EQ(dir.read("quillmere.lock"), c.lock);
        EXPECT_EQ(modeOf(lock), c.mode);
        EXPECT_EQ(ownerOf(lock), c.roots ? uid_t(0) : nobody());
    }
}

// A copy started by another account (with sudo) on this data folder makes its lock 0600, so the pid in it cannot be
// read: the holder is found all the same, and the start says at once whose copy runs there, never that the lock names
// no running copy nor that it should be removed. It changes nothing. Run as `nobody` beside a copy of root's.
TEST_F(SingleInstanceTest, AnotherAccountsRunningCopyIsNamedWithItsPidAndAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's copy needs root";
    TempDir dir;
    TempDir runtime;
    ASSERT_TRUE(chownToNobody(dir.path()) && chownToNobody(runtime.path()));
    const QString lock = dir.file("quillmere.lock");
    const LockingChild rootsCopy(lock, false);
    ASSERT_GT(rootsCopy.pid(), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0600), 0);
    const QByteArray details = dir.read("quillmere.lock");
    const auto result = OtherAccount::run([&] {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        SingleInstance instance(dir.path());
        QElapsedTimer elapsed;
        elapsed.start();
        const SingleInstance::Outcome outcome = instance.acquire();
        return QByteArray::number(int(outcome)) + '\n' + QByteArray::number(elapsed.elapsed()) + '\n' +
               QByteArray::number(int(instance.obstacle())) + '\n' + instance.problem().toUtf8() + '\n' +
               instance.advice().toUtf8();
    });
    ASSERT_TRUE(result.has_value());
    const QList<QByteArray> fields = result->split('\n');
    ASSERT_EQ(fields.size(), 5) << result->toStdString();
    EXPECT_EQ(SingleInstance::Outcome(fields[0].toInt()), SingleInstance::Outcome::otherAccount)
        << result->toStdString();
    EXPECT_LT(fields[1].toInt(), SingleInstance::defaultStartupGraceMs);
    EXPECT_EQ(SingleInstance::Obstacle(fields[2].toInt()), SingleInstance::Obstacle::otherAccountsCopy);
    EXPECT_EQ(fields[3],
              QStringLiteral("a copy of Quillmere run by the account root (pid %1) is using it; it holds the "
                             "lock file %2")
                  .arg(rootsCopy.pid())
                  .arg(lock)
                  .toUtf8());
    EXPECT_TRUE(fields[4].startsWith(QStringLiteral("Quit the copy run by root (pid %1), then start Quillmere again.")
                                         .arg(rootsCopy.pid())
                                         .toUtf8()))
        << fields[4].toStdString();
    EXPECT_FALSE(fields[4].contains("emove")) << fields[4].toStdString();
    EXPECT_EQ(dir.entries(), QStringList{"quillmere.lock"});
    EXPECT_EQ(dir.read("quillmere.lock"), details);
    EXPECT_EQ(modeOf(lock), mode_t(0600));
}

// A start in a process namespace of its own (as a sandbox starts it) beside a copy of root's on the folder: it cannot
// see that copy, nor its lock in the table of locks, nor read its 0600 lock, and so never says that the lock names no
// running copy nor that it should be removed (which would leave two copies on the folder); it says at once what it
// cannot tell and changes nothing. Run as `nobody` in the namespace.
TEST_F(SingleInstanceTest, AStartInASandboxBesideAnotherAccountsCopyNeverTakesItsLockForALeftOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process namespace and another account's copy need root";
    if (!OtherAccount::canSandbox())
        GTEST_SKIP() << "a process namespace cannot be made here";
    TempDir dir;
    TempDir runtime;
    ASSERT_TRUE(chownToNobody(dir.path()) && chownToNobody(runtime.path()));
    const QString lock = dir.file("quillmere.lock");
    const LockingChild rootsCopy(lock, false);
    ASSERT_GT(rootsCopy.pid(), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0600), 0);
    const QByteArray details = dir.read("quillmere.lock");
    const auto result = OtherAccount::run(
        [&] {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
            SingleInstance instance(dir.path());
            QElapsedTimer elapsed;
            elapsed.start();
            const SingleInstance::Outcome outcome = instance.acquire();
            return QByteArray::number(int(outcome)) + '\n' + QByteArray::number(elapsed.elapsed()) + '\n' +
                   QByteArray::number(int(instance.obstacle())) + '\n' + instance.problem().toUtf8() + '\n' +
                   instance.advice().toUtf8();
        },
        true);
    ASSERT_TRUE(result.has_value());
    const QList<QByteArray> fields = result->split('\n');
    ASSERT_EQ(fields.size(), 5) << result->toStdString();
    const auto outcome = SingleInstance::Outcome(fields[0].toInt());
    // Older kernels show the lock in the table without a pid: then it is known to be held.
    EXPECT_TRUE(outcome == SingleInstance::Outcome::unwritable || outcome == SingleInstance::Outcome::otherAccount)
        << result->toStdString();
    EXPECT_LT(fields[1].toInt(), SingleInstance::defaultStartupGraceMs);
    EXPECT_TRUE(fields[3].startsWith(QStringLiteral("the lock file %1 ").arg(lock).toUtf8())) << result->toStdString();
    EXPECT_FALSE(fields[3].contains("names no running copy")) << result->toStdString();
    EXPECT_TRUE(fields[4].startsWith("Quit the Quillmere run by root on this data folder outside the sandbox"))
        << result->toStdString();
    EXPECT_FALSE(fields[4].contains("emove")) << result->toStdString();
    EXPECT_EQ(dir.entries(), QStringList{"quillmere.lock"});
    EXPECT_EQ(dir.read("quillmere.lock"), details);
    EXPECT_EQ(modeOf(lock), mode_t(0600));
}

// A lock file marked immutable (chattr +i) cannot be replaced by any account, root included: one that no copy holds
// is named at once with what to do, not waited for as a copy that does not answer; one that a copy holds is that
// copy's, which is brought forward.
TEST_F(SingleInstanceTest, AnImmutableLockIsNamedAtOnceUnlessACopyHoldsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "marking a file immutable needs root";
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const struct
    {
        const char* name;
        QByteArray lock;
    } cases[] = {
        {"of a crashed copy", "999999999\nquillmere\n" + host + "\n"},
        {"naming pid 1", "1\nquillmere\n" + host + "\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("quillmere.lock", c.lock);
        // As a copy makes it.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.file("quillmere.lock")).constData(), 0600), 0);
        const ImmutableMark mark(dir.file("quillmere.lock"));
        if (!mark.set())
            GTEST_SKIP() << "this file system takes no immutable mark";
        LogCapture log;
        SingleInstance instance(dir.path());
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::unwritable);
        EXPECT_LT(elapsed.elapsed(), SingleInstance::defaultStartupGraceMs);
        EXPECT_EQ(instance.obstacle(), SingleInstance::Obstacle::lock);
        EXPECT_EQ(instance.problem(), QStringLiteral("the lock file %1 names no running copy and cannot be replaced by "
                                                     "any account (it is marked immutable, mode 0600)")
                                          .arg(dir.file("quillmere.lock")));
        EXPECT_EQ(instance.advice(), "Take the immutable mark off the lock file (chattr -i, as root) and remove it, "
                                     "then start Quillmere again.");
        EXPECT_FALSE(log.contains("does not answer"));
        EXPECT_EQ(dir.read("quillmere.lock"), c.lock);
    }
    // A running copy's lock, marked after the copy took it.
    TempDir dir;
    SingleInstance first(dir.path());
    int shown = 0;
    first.onShowRequested = [&] { ++shown; };
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::primary);
    const ImmutableMark mark(dir.file("quillmere.lock"));
    ASSERT_TRUE(mark.set());
    SingleInstance second(dir.path());
    EXPECT_EQ(launchBeside(second), SingleInstance::Outcome::forwarded) << second.problem().toStdString();
    EXPECT_EQ(shown, 1);
}

// A store that another account rewrote (a start under sudo leaves them root's, 0600) cannot be read by this account,
// yet it is not corrupt: the start names it with its owner and mode and what to do, lets go of the lock and leaves
// the folder as it was. What this account can read, or what it never reads (a set-aside copy, a temporary), is no
// obstacle: a save replaces a readable store of another account's in one rename. Run as `nobody`.
TEST_F(SingleInstanceTest, AStoreThisAccountCannotReadIsNamedNotTakenForCorrupt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's store needs root";
    const struct
    {
        const char* name;
        // Made root's, with this mode.
        const char* entry;
        mode_t mode;
        SingleInstance::Outcome expected;
        const char* problem = "";
    } cases[] = {
        {"root's sessions.json, 0600", "sessions.json", 0600, SingleInstance::Outcome::unwritable,
         "sessions.json cannot be read by this account (it belongs to root, mode 0600)"},
        {"root's memes folder, 0700", "memes/", 0700, SingleInstance::Outcome::unwritable,
         "memes cannot be read or written by this account (it belongs to root, mode 0700)"},
        {"root's manifest in the memes folder", "memes/memes.json", 0600, SingleInstance::Outcome::unwritable,
         "memes/memes.json cannot be read by this account (it belongs to root, mode 0600)"},
        {"root's sessions.json, 0644", "sessions.json", 0644, SingleInstance::Outcome::primary},
        {"root's set-aside copy", "sessions.json.corrupt-2026-01-02T03-04-05Z", 0600, SingleInstance::Outcome::primary},
        {"root's temporary", ".sessions.json.tmp-0123abcd", 0600, SingleInstance::Outcome::primary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir runtime;
        dir.write("chat.json", R"({"messages": []})");
        QString name = QString::fromLatin1(c.entry);
        const bool folder = name.endsWith(QLatin1Char('/'));
        if (folder)
            name.chop(1);
        const QString entry = dir.file(name);
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(entry));
        } else {
            if (QByteArray(c.entry).startsWith("memes/")) {
                ASSERT_TRUE(QDir().mkpath(dir.file("memes")) && chownToNobody(dir.file("memes")));
            }
            dir.write(c.entry, R"({"sessions": []})");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(entry).constData(), c.mode), 0);
        ASSERT_TRUE(chownToNobody(dir.path()) && chownToNobody(dir.file("chat.json")) && chownToNobody(runtime.path()));
        const QStringList before = dir.entries();
        const auto result = OtherAccount::run([&] {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
            SingleInstance instance(dir.path());
            const SingleInstance::Outcome outcome = instance.acquire();
            return QByteArray::number(int(outcome)) + '\n' + QByteArray::number(int(instance.obstacle())) + '\n' +
                   instance.problem().toUtf8() + '\n' + instance.advice().toUtf8();
        });
        ASSERT_TRUE(result.has_value());
        const QList<QByteArray> fields = result->split('\n');
        ASSERT_EQ(fields.size(), 4) << result->toStdString();
        EXPECT_EQ(SingleInstance::Outcome(fields[0].toInt()), c.expected) << result->toStdString();
        if (c.expected != SingleInstance::Outcome::unwritable)
            continue;
        EXPECT_EQ(SingleInstance::Obstacle(fields[1].toInt()), SingleInstance::Obstacle::storeNotAllowed);
        EXPECT_EQ(fields[2], (dir.path() + "/" + c.problem).toUtf8());
        EXPECT_EQ(fields[3], QStringLiteral("A start as another account (such as with sudo) leaves its files to that "
                                            "account. Make this account the owner of the data folder's files again "
                                            "(sudo chown -R nobody %1), then start Quillmere again.")
                                 .arg(dir.path())
                                 .toUtf8());
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(modeOf(entry), c.mode);
        EXPECT_EQ(ownerOf(entry), uid_t(0));
    }
}
