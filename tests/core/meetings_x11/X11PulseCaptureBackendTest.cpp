#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cmath>
#include <mutex>
#include <numbers>

#include "support/TestAudio.h"
#include "support/TestWait.h"
#include "meetings/MeetingCaptureService.h"
#include "platform/X11PulseCaptureBackend.h"
#include "support/TempDir.h"
#include "support/X11TestWindow.h"

namespace {

// A real recording: a test window standing for the meeting app (it carries this process's id), and a paplay child
// process playing its sound into the test PulseAudio server's null sink.
TEST(X11PulseCaptureBackend, RecordsTheWindowsFramesAndItsOwnSound)
{
    const QString display = X11TestWindow::testDisplay();
    const QString pulse = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    if (display.isEmpty() || pulse.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY or QUILLMERE_TEST_PULSE_SERVER is not set (test.sh starts Xvfb "
                        "and a private PulseAudio daemon)";
    const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
    if (paplay.isEmpty())
        GTEST_SKIP() << "paplay is not installed (package pulseaudio-utils)";

    // Large, so that the picker takes it over any other test's small windows on a shared display.
    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 1280, 900),
                         0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());

    auto backend = std::make_shared<X11PulseCaptureBackend>(display, pulse);
    ASSERT_TRUE(backend->canCaptureScreen());
    MeetingCaptureService service(backend);

    std::mutex lock;
    QList<QImage> frames;
    std::vector<float> audio;
    QList<MeetingCaptureState> states;
    auto starting = service.start(
        CaptureTarget::zoomMeeting,
        [&](const MeetingFrame& frame) {
            std::lock_guard guard(lock);
            frames.append(frame.image);
        },
        [&](const AudioSampleBuffer& buffer) {
            std::lock_guard guard(lock);
            const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
            audio.insert(audio.end(), samples, samples + buffer.frameCount());
        },
        [&](const MeetingCaptureState& state) { states.append(state); });
    QList<CapturableWindowInfo> started;
    const Caught caught = QCoro::waitFor([&]() -> QCoro::Task<Caught> {
        try {
            started.append(co_await starting);
        } catch (...) {
            co_return Caught{std::current_exception()};
        }
        co_return Caught{};
    }());
    if (caught.error) {
        try {
            std::rethrow_exception(caught.error);
        } catch (const std::exception& e) {
            if (QString::fromStdString(e.what()).contains("PulseAudio cannot be reached"))
                GTEST_SKIP() << "the test PulseAudio server cannot be reached: " << e.what();
            FAIL() << e.what();
        }
    }
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].windowID, window.id());
    EXPECT_EQ(started[0].bundleIdentifier, "zoom");

    TempDir dir;
    dir.write("meeting.wav",
              TestAudio::wav(6, 44100, 2, [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * 440 * t); }));
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), pulse);
    player.setProcessEnvironment(environment);
    player.start(paplay, {dir.file("meeting.wav")});
    ASSERT_TRUE(player.waitForStarted());

    const bool got = waitUntil(
        [&] {
            std::lock_guard guard(lock);
            return audio.size() >= 16000 && frames.size() >= 3;
        },
        20000);
    QCoro::waitFor(service.stop());
    player.kill();
    player.waitForFinished();

    std::lock_guard guard(lock);
    ASSERT_TRUE(got) << "frames " << frames.size() << ", samples " << audio.size()
                     << ", paplay: " << player.readAllStandardError().toStdString();
    EXPECT_EQ(frames.last().size(), QSize(1280, 900));
    EXPECT_EQ(frames.last().pixelColor(640, 450), QColor(0, 255, 0));
    // The tone, at 16 kHz mono: the loudest stretch reaches the tone's level.
    double best = 0;
    for (size_t at = 0; at + 1600 <= audio.size(); at += 1600)
        best = std::max(best, TestAudio::rms(std::vector<float>(audio.begin() + qsizetype(at),
                                                                audio.begin() + qsizetype(at) + 1600),
                                             16000, 0, 0.1));
    EXPECT_GT(best, 0.2);
    EXPECT_EQ(states.first(), MeetingCaptureState::recording());
}

} // namespace
