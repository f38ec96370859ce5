#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QThreadPool>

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
        stopped,
        // Its start waits for the sound server.
        starting
    } last;
    // The sound server hangs (stopped with SIGSTOP, not ended) from the last recording's start on, or from the moment
    // it runs; it answers nothing until the end, and never ends with the program.
    bool soundServerHangs = false;
    enum class Ending
    {
        // The X server ends, and Qt ends the program from within (exit()), as at a logout.
        logout,
        // The program's own end: its main function returns.
        quit
    } ending = Ending::logout;
};

void PrintTo(const TeardownCase& session, std::ostream* out)
{
    *out << session.name;
}

class MeetingCaptureTeardown : public ::testing::TestWithParam<TeardownCase>
{
};

PrivatePulseServer* soundServerEndingWithTheProgram = nullptr;
PrivateX11Display* displayEndingAfterTheProgram = nullptr;
PrivatePulseServer* soundServerEndingAfterTheProgram = nullptr;

[[noreturn]] void giveUp(const char* why)
{
    std::fprintf(stderr, "teardown setup failed: %s\n", why);
    std::_Exit(2);
}

// How long the program may take to end once the X server has gone or its main function has returned: libpulse gives
// up on a sound server that does not answer only after about 30 s, and nothing may wait for that.
constexpr unsigned endsWithinSeconds = 5;

// In the child process: a session's recordings through the program's own lazily loaded capture module, on an X server
// and a sound server of its own; then the program ends. At a logout the X server ends, and the program is ended as Qt
// ends it once its connection breaks (exit() on the main thread, with the capture's threads still running), while an
// answering sound server goes in the same moment: its end reaches the capture while exit() tears the process down.
[[noreturn]] void endDuringSession(const TeardownCase& session)
{
    // A hang is a failure too.
    alarm(60);
    const std::unique_ptr<PrivateX11Display> display = PrivateX11Display::start(QSize(1024, 768));
    const std::unique_ptr<PrivatePulseServer> pulse = PrivatePulseServer::start();
    if (!display || !pulse)
        giveUp("no X server or sound server of the test's own");
    // Whatever still runs once the program has ended goes after it: this runs after the capture's own hook, which is
    // set at the first start.
    displayEndingAfterTheProgram = display.get();
    soundServerEndingAfterTheProgram = pulse.get();
    std::atexit([] {
        soundServerEndingAfterTheProgram->end(SIGKILL);
        displayEndingAfterTheProgram->endServer(SIGKILL);
    });
    X11TestWindow window(display->name(), "zoom", "zoom", QStringLiteral("Weekly sync"), QRect(20, 30, 640, 480),
                         0x0000ff00);
    if (!window.waitUntilActive())
        giveUp("the meeting window did not show");
    qputenv("DISPLAY", display->name().toLocal8Bit());
    qputenv("PULSE_SERVER", pulse->address().toLocal8Bit());
    PlatformModule::addSearchDirectory(QStringLiteral(QUILLMERE_MODULE_BUILD_DIR));
    auto backend = std::make_shared<LazyMeetingCaptureBackend>();

    std::atomic<int> frames = 0;
    // Kept alive through the end, as the coordinator's own tasks are.
    std::optional<QCoro::Task<Caught>> starting;
    for (int recording = 1; recording <= session.recordings; ++recording) {
        frames = 0;
        MeetingCaptureBackend::StreamCallbacks callbacks;
        callbacks.onVideo = [&frames](const QImage&, double, MeetingCaptureBackend::FrameStatus) { ++frames; };
        MeetingCaptureBackend::StreamConfiguration configuration;
        configuration.width = 640;
        configuration.height = 480;
        if (recording == session.recordings && session.last == TeardownCase::Last::starting) {
            if (session.soundServerHangs && !pulse->pause())
                giveUp("the sound server did not stop");
            starting.emplace(catching(backend->startStream(window.id(), configuration, callbacks)));
            if (session.soundServerHangs && !waitUntil([&] { return pulse->waitingConnections() > 0; }, 20000))
                giveUp("the recording did not reach the sound server");
            break;
        }
        if (QCoro::waitFor(catching(backend->startStream(window.id(), configuration, callbacks))).error)
            giveUp("the recording did not start");
        if (!waitUntil([&] { return frames >= 2; }, 20000))
            giveUp("the recording shows no frames");
        if (recording < session.recordings || session.last == TeardownCase::Last::stopped)
            QCoro::waitFor(backend->stopStream());
    }
    if (session.soundServerHangs && session.last != TeardownCase::Last::starting && !pulse->pause())
        giveUp("the sound server did not stop");

    if (session.ending == TeardownCase::Ending::quit) {
        alarm(endsWithinSeconds);
        // As main() returns: the application object waits for its thread pool's work on its way out.
        QThreadPool::globalInstance()->waitForDone();
        std::exit(0);
    }
    if (!display->endServer(SIGKILL))
        giveUp("the X server did not end");
    // Kept alive through exit(), as the coordinator's own task is.
    std::optional<QCoro::Task<void>> stopping;
    if (session.last == TeardownCase::Last::stopping)
        stopping.emplace(backend->stopStream());
    if (!session.soundServerHangs) {
        soundServerEndingWithTheProgram = pulse.get();
        std::atexit([] { soundServerEndingWithTheProgram->end(SIGKILL); });
    }
    alarm(endsWithinSeconds);
    std::exit(brokenConnectionStatus);
}

// A logout ends the X server, the sound server and the program at once, and a quit ends the program: whatever the
// meeting was doing, and whether the sound server answers or hangs, the program ends at once with the status Qt gives
// a broken connection (or 0 from a quit), without freeing anything twice, touching what is gone, or leaking what
// libpulse made.
TEST_P(MeetingCaptureTeardown, TheProgramEndsAtOnceAndCleanly)
{
    for (const char* program : {"Xvfb", "openbox", "trayer", "pulseaudio"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int status = GetParam().ending == TeardownCase::Ending::quit ? 0 : brokenConnectionStatus;
    EXPECT_EXIT(endDuringSession(GetParam()), ::testing::ExitedWithCode(status),
                ::testing::Not(::testing::ContainsRegex("Sanitizer|teardown setup failed")));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, MeetingCaptureTeardown,
    ::testing::Values(TeardownCase{"IdleAfterARecording", 1, TeardownCase::Last::stopped},
                      TeardownCase{"FirstRecording", 1, TeardownCase::Last::running},
                      TeardownCase{"SecondRecording", 2, TeardownCase::Last::running},
                      TeardownCase{"SecondRecordingStopping", 2, TeardownCase::Last::stopping},
                      TeardownCase{"RecordingOnAHungSoundServer", 1, TeardownCase::Last::running, true},
                      TeardownCase{"StartingOnAHungSoundServer", 1, TeardownCase::Last::starting, true},
                      TeardownCase{"QuitDuringARecording", 1, TeardownCase::Last::running, false,
                                   TeardownCase::Ending::quit},
                      TeardownCase{"QuitStartingOnAHungSoundServer", 1, TeardownCase::Last::starting, true,
                                   TeardownCase::Ending::quit}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
