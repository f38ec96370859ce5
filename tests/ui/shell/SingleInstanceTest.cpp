#include <QElapsedTimer>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QThread>

#include "shell/SingleInstance.h"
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
