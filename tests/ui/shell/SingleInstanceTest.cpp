#include <QHostInfo>
#include <QLockFile>
#include <QSysInfo>
#include <gtest/gtest.h>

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
    EXPECT_EQ(instance.acquire(), SingleInstance::Outcome::unreachable);
    EXPECT_TRUE(log.contains("does not answer"));
}
