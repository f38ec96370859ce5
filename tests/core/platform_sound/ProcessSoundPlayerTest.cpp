#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "platform/ProcessSoundPlayer.h"
#include "support/PulseListener.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"

namespace {

// The length of a built-in sound, from its 16-bit PCM header.
double secondsOf(const QString& name)
{
    QFile file(QStringLiteral(":/sounds/%1.wav").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wav = file.readAll();
    const auto u16 = [&](int at) { return quint16(quint8(wav[at]) | quint8(wav[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const quint32 bytesPerSecond = u32(28);
    return bytesPerSecond ? double(wav.size() - 44) / bytesPerSecond : 0;
}

class ProcessSoundPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
        if (server.isEmpty())
            GTEST_SKIP() << "QUILLMERE_TEST_PULSE_SERVER is not set (test.sh starts a private PulseAudio daemon)";
        m_server.set(server.toLocal8Bit());
    }

    QString server;
    TempDir cache;

private:
    ScopedEnvironmentVariable m_server{"PULSE_SERVER"};
};

} // namespace

// The helper plays each name it reads, and ends only once what it plays has finished: ending at the end of its input
// would cut the last sound off.
TEST_F(ProcessSoundPlayerTest, TheHelperPlaysEachNamedSoundToItsEndBeforeItEnds)
{
    PulseListener listener(server);
    ASSERT_TRUE(listener.isReady()) << "the test PulseAudio server cannot be reached";
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    helper.start(QStringLiteral(QUILLMERE_SOUNDS_PROGRAM), {cache.path()});
    ASSERT_TRUE(helper.waitForStarted());
    helper.write("Pop\nPurr\n");
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(30000));
    const double seconds = double(clock.elapsed()) / 1000;
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_GE(seconds, secondsOf(QStringLiteral("Purr")) * 0.9) << "Purr lasts " << secondsOf(QStringLiteral("Purr"));
    ASSERT_TRUE(waitUntil([&] { return listener.startedStreams().size() == 2; }));
    EXPECT_EQ(listener.startedStreams(), QStringList({"Pop", "Purr"}));
    EXPECT_GT(listener.peak(), 0.2f);
}

TEST_F(ProcessSoundPlayerTest, ASoundPlaysThroughTheHelper)
{
    PulseListener listener(server);
    ASSERT_TRUE(listener.isReady()) << "the test PulseAudio server cannot be reached";
    ProcessSoundPlayer player(cache.path(), QStringLiteral(QUILLMERE_SOUNDS_PROGRAM));
    player.play(QStringLiteral("Glass"));
    ASSERT_TRUE(waitUntil([&] { return listener.startedStreams() == QStringList{"Glass"}; }, 10000));
    player.play(QStringLiteral("Pop"));
    EXPECT_TRUE(waitUntil([&] { return listener.startedStreams() == QStringList({"Glass", "Pop"}); }, 10000));
}

// Without its helper the player stays silent and says so once, however often it is asked.
TEST(ProcessSoundPlayerWithoutHelper, StaysSilentWithOneLogLine)
{
    TempDir temp;
    LogCapture log;
    ProcessSoundPlayer player(temp.path(), temp.file("no-such-helper"));
    player.play(QStringLiteral("Glass"));
    player.play(QStringLiteral("Pop"));
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("the buddy's sounds are off"));
}

namespace {

// A stand-in helper: a shell script that answers each name with the line in the file "say" (when there is one),
// records its process id, and ends after one name.
QString fakeHelper(const TempDir& temp)
{
    const QString path = temp.file("fake-sounds");
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho $$ >> '%1'\nread name\n[ -f '%2' ] && cat '%2'\nexit 0\n")
                     .arg(temp.file("pids"), temp.file("say"))
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Each helper is a new process, but what they say is logged once until a helper ends with nothing to say.
TEST(ProcessSoundPlayerReports, AHelpersLineIsLoggedOnceUntilItChanges)
{
    TempDir temp;
    LogCapture log;
    ProcessSoundPlayer player(temp.path(), fakeHelper(temp));
    const auto playOnce = [&] {
        player.play(QStringLiteral("Glass"));
        ASSERT_TRUE(waitUntil([&] { return !player.helperRunning(); }));
    };
    temp.write("say", "no sound server answers (x): the buddy's sounds are off\n");
    playOnce();
    playOnce();
    playOnce();
    EXPECT_EQ(log.lines(), QStringList{"daror: no sound server answers (x): the buddy's sounds are off"});
    // A helper that had nothing to say: the server came back; losing it again is logged again.
    QFile::remove(temp.file("say"));
    playOnce();
    temp.write("say", "no sound server answers (x): the buddy's sounds are off\n");
    playOnce();
    EXPECT_EQ(log.lines().size(), 2) << log.lines().join('\n').toStdString();
}

// A helper still playing when the player goes (the program quits) is ended, not left to outlive it or to be destroyed
// while it runs.
TEST(ProcessSoundPlayerReports, AHelperStillRunningEndsWithThePlayer)
{
    TempDir temp;
    const QString path = temp.file("slow-sounds");
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 60\n").arg(temp.file("pid")).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qint64 pid = 0;
    {
        ProcessSoundPlayer player(temp.path(), path);
        player.play(QStringLiteral("Purr"));
        ASSERT_TRUE(waitUntil([&] { return !temp.read("pid").trimmed().isEmpty(); }));
        pid = temp.read("pid").trimmed().toLongLong();
        ASSERT_GT(pid, 0);
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) << "helper " << pid << " still runs";
}

// The real helper says what it would log on its output, for the program to log.
TEST(ProcessSoundPlayerReports, TheHelperWritesItsLinesOnItsOutput)
{
    TempDir cache;
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), "unix:" + cache.file("no-server"));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(QUILLMERE_SOUNDS_PROGRAM), {cache.path()});
    ASSERT_TRUE(helper.waitForStarted());
    helper.write("Pop\nPop\n");
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(helper.readAllStandardOutput()).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith("no sound server answers")) << lines.first().toStdString();
}
