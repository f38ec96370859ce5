#include <QFile>
#include <gtest/gtest.h>

#include "platform/CanberraSoundPlayer.h"
#include "support/PrivatePulseServer.h"
#include "support/PulseListener.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"

namespace {

QByteArray builtIn(const QString& name)
{
    QFile file(QStringLiteral(":/sounds/%1.wav").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// libcanberra finds the server the way every PulseAudio client does, through PULSE_SERVER.
class CanberraSoundPlayerTest : public ::testing::Test
{
protected:
    void useServer(const QString& server) { m_server.set(server.toLocal8Bit()); }

    TempDir cache;

private:
    ScopedEnvironmentVariable m_server{"PULSE_SERVER"};
};

} // namespace

TEST_F(CanberraSoundPlayerTest, EachSoundReachesTheServerAndUnknownNamesPlayNothing)
{
    const QString server = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    if (server.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_PULSE_SERVER is not set (test.sh starts a private PulseAudio daemon)";
    useServer(server);
    PulseListener listener(server);
    ASSERT_TRUE(listener.isReady()) << "the test PulseAudio server cannot be reached";

    LogCapture log;
    CanberraSoundPlayer player(cache.path());
    player.play(QStringLiteral("Tink"));
    EXPECT_TRUE(log.contains("no sound named \"Tink\""));

    const QStringList names = CanberraSoundPlayer::soundNames();
    EXPECT_EQ(names, QStringList({"Glass", "Pop", "Purr"}));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Each sound is heard on its own: the previous one has ended and the sink is quiet again.
        ASSERT_TRUE(waitUntil([&] { return listener.playingStreams() == 0 && listener.latestPeak() < 0.001f; }));
        listener.resetPeak();
        const qsizetype before = listener.startedStreams().size();
        player.play(name);
        ASSERT_TRUE(waitUntil([&] { return listener.startedStreams().size() > before; }));
        EXPECT_EQ(listener.startedStreams().constLast(), name);
        // Heard until it ends: a stream of silence would not do.
        ASSERT_TRUE(waitUntil([&] { return listener.playingStreams() == 0; }));
        EXPECT_TRUE(waitUntil([&] { return listener.peak() > 0.2f; }, 2000)) << "peak " << listener.peak();
        EXPECT_EQ(cache.read(name + ".wav"), builtIn(name));
    }
    EXPECT_EQ(listener.startedStreams(), names);
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
}

// The sound server is restarted (or killed and started again) between two sounds: the next sound reaches the new
// server. The server is the test's own, since it is ended.
TEST_F(CanberraSoundPlayerTest, AfterTheSoundServerRestartsTheNextSoundPlays)
{
    const std::unique_ptr<PrivatePulseServer> server = PrivatePulseServer::start();
    if (!server)
        GTEST_SKIP() << "pulseaudio cannot start a daemon of the test's own";
    useServer(server->address());
    LogCapture log;
    CanberraSoundPlayer player(cache.path());
    {
        PulseListener listener(server->address());
        ASSERT_TRUE(listener.isReady());
        player.play(QStringLiteral("Pop"));
        ASSERT_TRUE(waitUntil([&] { return listener.startedStreams().contains("Pop"); }));
    }
    ASSERT_TRUE(player.waitUntilFinished(10000));

    ASSERT_TRUE(server->restart());
    PulseListener listener(server->address());
    ASSERT_TRUE(listener.isReady());
    player.play(QStringLiteral("Glass"));
    EXPECT_TRUE(waitUntil([&] { return listener.startedStreams().contains("Glass"); }))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(player.waitUntilFinished(10000));
}

TEST_F(CanberraSoundPlayerTest, WithoutAServerItLogsOnceAndStaysSilent)
{
    useServer("unix:" + cache.file("no-server"));
    // A damaged cached copy is replaced before it is handed to the server.
    cache.write("Glass.wav", "not a sound");
    LogCapture log;
    {
        CanberraSoundPlayer player(cache.path());
        player.play(QStringLiteral("Glass"));
        player.play(QStringLiteral("Purr"));
        player.play(QStringLiteral("Glass"));
        ASSERT_TRUE(player.waitUntilIdle(10000));
    }
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("the buddy's sounds are off"));
    EXPECT_EQ(cache.read("Glass.wav"), builtIn("Glass"));
    EXPECT_EQ(cache.read("Purr.wav"), builtIn("Purr"));
}

TEST_F(CanberraSoundPlayerTest, AnUnwritableCacheFolderTurnsTheSoundsOffWithOneLine)
{
    // A file where the folder should be.
    cache.write("blocked", "x");
    LogCapture log;
    CanberraSoundPlayer player(cache.file("blocked/sounds"));
    player.play(QStringLiteral("Pop"));
    player.play(QStringLiteral("Pop"));
    ASSERT_TRUE(player.waitUntilIdle(10000));
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains("cannot write the sound files"));
}
