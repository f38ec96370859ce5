#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>

#include "platform/LazyMeetingCaptureBackend.h"
#include "platform/PlatformModule.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateX11Display.h"
#include "support/TestWait.h"
#include "support/X11TestWindow.h"

namespace {

// Qt's xcb platform ends the program with this status when its connection to the X server breaks.
constexpr int brokenConnectionStatus = 1;

struct TeardownCase
{
    const char* name;
    // Recordings started in the session; all but the last were stopped.
    int recordings;
    enum class Last
    {
        running,
        // Its stop has begun and not ended yet.
        stopping,
        stopped
    } last;
};

void PrintTo(const TeardownCase& session, std::ostream* out)
{
    *out << session.name;
}

class MeetingCaptureTeardown : public ::testing::TestWithParam<TeardownCase>
{
};

PrivatePulseServer* soundServerEndingWithTheProgram = nullptr;

[[noreturn]] void giveUp(const char* why)
{
    std::fprintf(stderr, "teardown setup failed: %s\n", why);
    std::_Exit(2);
}

// In the child process: a session's recordings through the program's own lazily loaded capture module, on an X server
// and a sound server of its own; then the X server ends, and the program is ended as Qt ends it once its connection
// breaks (exit() on the main thread, with the capture's threads still running), while the sound server goes in the
// same moment: its end reaches the capture while exit() tears the process down.
[[noreturn]] void endTogetherDuringSession(const TeardownCase& session)
{
    // A hang is a failure too.
    alarm(60);
    const std::unique_ptr<PrivateX11Display> display = PrivateX11Display::start(QSize(1024, 768));
    const std::unique_ptr<PrivatePulseServer> pulse = PrivatePulseServer::start();
    if (!display || !pulse)
        giveUp("no X server or sound server of the test's own");
    X11TestWindow window(display->name(), "zoom", "zoom", QStringLiteral("Weekly sync"), QRect(20, 30, 640, 480),
                         0x0000ff00);
    if (!window.waitUntilActive())
        giveUp("the meeting window did not show");
    qputenv("DISPLAY", display->name().toLocal8Bit());
    qputenv("PULSE_SERVER", pulse->address().toLocal8Bit());
    PlatformModule::addSearchDirectory(QStringLiteral(QUILLMERE_MODULE_BUILD_DIR));
    auto backend = std::make_shared<LazyMeetingCaptureBackend>();

    std::atomic<int> frames = 0;
    for (int recording = 1; recording <= session.recordings; ++recording) {
        frames = 0;
        MeetingCaptureBackend::StreamCallbacks callbacks;
        callbacks.onVideo = [&frames](const QImage&, double, MeetingCaptureBackend::FrameStatus) { ++frames; };
        MeetingCaptureBackend::StreamConfiguration configuration;
        configuration.width = 640;
        configuration.height = 480;
        if (QCoro::waitFor(catching(backend->startStream(window.id(), configuration, callbacks))).error)
            giveUp("the recording did not start");
        if (!waitUntil([&] { return frames >= 2; }, 20000))
            giveUp("the recording shows no frames");
        if (recording < session.recordings || session.last == TeardownCase::Last::stopped)
            QCoro::waitFor(backend->stopStream());
    }

    if (!display->endServer(SIGKILL))
        giveUp("the X server did not end");
    // Kept alive through exit(), as the coordinator's own task is.
    std::optional<QCoro::Task<void>> stopping;
    if (session.last == TeardownCase::Last::stopping)
        stopping.emplace(backend->stopStream());
    soundServerEndingWithTheProgram = pulse.get();
    std::atexit([] { soundServerEndingWithTheProgram->end(SIGKILL); });
    std::exit(brokenConnectionStatus);
}

// A logout ends the X server, the sound server and the program at once: whatever the meeting was doing, the program
// ends with the status Qt gives a broken connection, without freeing anything twice, touching what is gone, or
// hanging.
TEST_P(MeetingCaptureTeardown, TheProgramEndsCleanlyWhenTheDisplayAndTheSoundServerEndWithIt)
{
    for (const char* program : {"Xvfb", "openbox", "trayer", "pulseaudio"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endTogetherDuringSession(GetParam()), ::testing::ExitedWithCode(brokenConnectionStatus),
                ::testing::Not(::testing::ContainsRegex("Sanitizer|teardown setup failed")));
}

INSTANTIATE_TEST_SUITE_P(Sessions, MeetingCaptureTeardown,
                         ::testing::Values(TeardownCase{"IdleAfterARecording", 1, TeardownCase::Last::stopped},
                                           TeardownCase{"FirstRecording", 1, TeardownCase::Last::running},
                                           TeardownCase{"SecondRecording", 2, TeardownCase::Last::running},
                                           TeardownCase{"SecondRecordingStopping", 2, TeardownCase::Last::stopping}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
