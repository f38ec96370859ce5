#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <csignal>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "support/TestAudio.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "meetings/AudioChunker.h"
#include "meetings/MeetingCaptureService.h"
#include "models/LiveExcludedApps.h"
#include "platform/FFmpegAudio.h"
#include "platform/X11Display.h"
#include "platform/X11PulseCaptureBackend.h"
#include "support/PixelCount.h"
#include "support/PrivatePulseServer.h"
#include "support/TempDir.h"
#include "support/X11Compositor.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "support/X11Tray.h"

namespace {

// A real recording: a test window standing for the meeting app (it carries this process's id), and a paplay child
// process playing its sound into the test PulseAudio server's null sink. A password manager, a menu it opened and an
// application the user excluded lie over the meeting window: the frames show none of them.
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
    // Applications of their own, each with its own process.
    X11TestWindow vault(display, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(100, 100, 300, 200),
                        0x000000ff);
    vault.setPid(4242);
    ASSERT_TRUE(vault.waitUntilActive());
    X11TestWindow diary(display, "diary", "Diary", QStringLiteral("Dear diary"), QRect(900, 600, 300, 200), 0x00ff00ff);
    diary.setPid(4243);
    ASSERT_TRUE(diary.waitUntilActive());
    // The password manager's menu, which names nothing but its process.
    X11PopupWindow menu(display, {{}, {}, 4242, 0}, QRect(200, 500, 200, 120), 0x00ffff00);
    ASSERT_TRUE(menu.raise());

    auto backend = std::make_shared<X11PulseCaptureBackend>(display, pulse);
    ASSERT_TRUE(backend->canCaptureScreen());
    MeetingCaptureService service(backend);
    service.setExcludedIdentities({QStringLiteral("diary")});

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
    EXPECT_GT(pixelsLike(frames.last(), QColor(0, 255, 0)), 1280 * 900 / 2);
    EXPECT_EQ(pixelsLike(frames.last(), QColor(0, 0, 255)), 0) << "the password manager is in the frame";
    EXPECT_EQ(pixelsLike(frames.last(), QColor(255, 0, 255)), 0) << "the excluded application is in the frame";
    EXPECT_EQ(pixelsLike(frames.last(), QColor(255, 255, 0)), 0) << "the password manager's menu is in the frame";
    // The tone, at 16 kHz mono: the loudest stretch reaches the tone's level.
    double best = 0;
    for (size_t at = 0; at + 1600 <= audio.size(); at += 1600)
        best = std::max(best, TestAudio::rms(std::vector<float>(audio.begin() + qsizetype(at),
                                                                audio.begin() + qsizetype(at) + 1600),
                                             16000, 0, 0.1));
    EXPECT_GT(best, 0.2);
    EXPECT_EQ(states.first(), MeetingCaptureState::recording());
}

// The X11 backend with a count of the complete frames it grabs, whether or not the capture passes them on.
class CountingBackend : public MeetingCaptureBackend
{
public:
    explicit CountingBackend(std::shared_ptr<MeetingCaptureBackend> inner) : m_inner(std::move(inner)) {}

    bool canCaptureScreen() const override { return m_inner->canCaptureScreen(); }
    QList<CapturableWindowInfo> shareableWindows() override { return m_inner->shareableWindows(); }
    QCoro::Task<void> startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                  StreamCallbacks callbacks) override
    {
        auto video = std::move(callbacks.onVideo);
        callbacks.onVideo = [this, video](const QImage& image, double seconds, FrameStatus status) {
            if (status == FrameStatus::complete)
                ++grabbed;
            video(image, seconds, status);
        };
        return m_inner->startStream(windowID, std::move(configuration), std::move(callbacks));
    }
    QCoro::Task<void> stopStream() override { return m_inner->stopStream(); }

    std::atomic<int> grabbed{0};

private:
    std::shared_ptr<MeetingCaptureBackend> m_inner;
};

// The excluded list changes while the meeting window is recorded: frames grabbed after the change black out an
// application put on the list, and once the meeting application itself is on it, none of its frames go out.
TEST(X11PulseCaptureBackend, FramesFollowTheExcludedListOfTheirMoment)
{
    const QString display = X11TestWindow::testDisplay();
    const QString pulse = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    if (display.isEmpty() || pulse.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY and QUILLMERE_TEST_PULSE_SERVER";

    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 1280, 900),
                         0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());
    X11TestWindow diary(display, "diary", "Diary", QStringLiteral("Dear diary"), QRect(900, 600, 300, 200), 0x00ff00ff);
    diary.setPid(4243);
    ASSERT_TRUE(diary.waitUntilActive());

    auto backend = std::make_shared<CountingBackend>(std::make_shared<X11PulseCaptureBackend>(display, pulse));
    MeetingCaptureService service(backend);
    auto excluded = std::make_shared<LiveExcludedApps>();
    service.setExcludedApps(excluded);
    std::mutex lock;
    QList<QImage> frames;
    QList<MeetingCaptureState> states;
    const Caught caught = QCoro::waitFor(catching(service.start(
        CaptureTarget::zoomMeeting,
        [&](const MeetingFrame& frame) {
            std::lock_guard guard(lock);
            frames.append(frame.image);
        },
        [](const AudioSampleBuffer&) {}, [&](const MeetingCaptureState& state) { states.append(state); })));
    if (caught.error)
        GTEST_SKIP() << "the capture did not start (the test PulseAudio server may be unreachable)";
    const auto frameCount = [&] {
        std::lock_guard guard(lock);
        return frames.size();
    };
    const QColor magenta(255, 0, 255);
    ASSERT_TRUE(waitUntil([&] { return frameCount() >= 1; }, 20000));
    {
        std::lock_guard guard(lock);
        ASSERT_GT(pixelsLike(frames.last(), magenta), 0) << "the diary is not over the meeting window";
    }

    // A frame grabbed before the change may still be on its way; every one after it is grabbed with the new list.
    excluded->set({QStringLiteral("diary")});
    const qsizetype changedAt = frameCount();
    ASSERT_TRUE(waitUntil([&] { return frameCount() >= changedAt + 3; }, 20000));
    {
        std::lock_guard guard(lock);
        for (qsizetype i = changedAt + 1; i < frames.size(); ++i) {
            EXPECT_EQ(pixelsLike(frames[i], magenta), 0) << "frame " << i << " shows the newly excluded diary";
            EXPECT_GT(pixelsLike(frames[i], QColor(0, 255, 0)), 1280 * 900 / 2) << "frame " << i;
        }
    }

    // The meeting application itself: the capture fails and what is grabbed from then on goes nowhere.
    excluded->set({QStringLiteral("diary"), QStringLiteral("zoom")});
    ASSERT_TRUE(waitUntil([&] { return service.state().kind == MeetingCaptureState::Kind::failed; }, 20000));
    EXPECT_EQ(service.state().message, "Zoom is now on your excluded apps list, so Quillmere stopped recording it.");
    const qsizetype passed = frameCount();
    const int grabbed = backend->grabbed;
    ASSERT_TRUE(waitUntil([&] { return backend->grabbed >= grabbed + 3; }, 20000));
    EXPECT_EQ(frameCount(), passed);
    QCoro::waitFor(service.stop());
    EXPECT_EQ(states.last().kind, MeetingCaptureState::Kind::failed);
}

// Records the meeting window until a frame is taken while the icons stay where they were read before and after it
// (the tray moves its icons when another is docked or goes); that frame and those places, or nothing when no such
// frame came. Skipped is set when the capture did not start.
struct IconFrame
{
    QImage frame;
    QList<QRect> places;
};
std::optional<IconFrame> frameWithIconsInPlace(const QString& display, const QString& pulse, const X11Display& x11,
                                               const QList<X11Display::WindowId>& icons, bool* skipped)
{
    auto backend = std::make_shared<X11PulseCaptureBackend>(display, pulse);
    MeetingCaptureService service(backend);
    std::mutex lock;
    QList<QImage> frames;
    const Caught caught = QCoro::waitFor(catching(service.start(
        CaptureTarget::zoomMeeting,
        [&](const MeetingFrame& frame) {
            std::lock_guard guard(lock);
            frames.append(frame.image);
        },
        [](const AudioSampleBuffer&) {}, [](const MeetingCaptureState&) {})));
    *skipped = bool(caught.error);
    if (caught.error)
        return std::nullopt;
    const auto frameCount = [&] {
        std::lock_guard guard(lock);
        return frames.size();
    };
    const auto placesNow = [&] {
        QList<QRect> places;
        for (const X11Display::WindowId icon : icons)
            places.append(x11.windowGeometry(icon));
        return places;
    };
    IconFrame found;
    const bool got = waitUntil(
        [&] {
            const QList<QRect> before = placesNow();
            const qsizetype seen = frameCount();
            if (!waitUntil([&] { return frameCount() > seen + 1; }, 20000))
                return false;
            const QList<QRect> after = placesNow();
            std::lock_guard guard(lock);
            found = {frames.last(), after};
            return after == before;
        },
        60000);
    QCoro::waitFor(service.stop());
    if (!got)
        ADD_FAILURE() << "no frame with the icons in place; frames: " << frameCount();
    return got ? std::optional<IconFrame>(found) : std::nullopt;
}

// The system tray lies over the meeting window's corner, as a desktop's panel does over a window reaching the screen's
// edge: a password manager's icon docked there is blacked out of the frames, another application's icon is not.
TEST(X11PulseCaptureBackend, APasswordManagersIconInTheTrayOverTheWindowIsBlackedOut)
{
    const QString display = X11TestWindow::testDisplay();
    const QString pulse = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    if (display.isEmpty() || pulse.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY and QUILLMERE_TEST_PULSE_SERVER";
    const std::unique_ptr<X11Display> x11 = X11Display::open(display);
    ASSERT_NE(x11, nullptr);
    if (!X11Tray::running(*x11))
        GTEST_SKIP() << "no system tray on " << display.toStdString() << " (test.sh starts trayer)";

    const QColor cyan(0, 255, 255), orange(255, 128, 0);
    X11DockedIcon vaultIcon(display, {"keepassxc", "KeePassXC", 4242, 0}, 0x0000ffffu);
    ASSERT_TRUE(vaultIcon.dock()) << "the tray did not take the icon";
    X11DockedIcon notesIcon(display, {"quillmere-notes", "QuillmereNotes", 4243, 0}, 0x00ff8000u);
    ASSERT_TRUE(notesIcon.dock()) << "the tray did not take the icon";
    // Reaching the bottom right corner of the screen, where the tray is; large, so that the picker takes it.
    const QSize screen = x11->screenSize();
    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"),
                         QRect(screen.width() - 1300, screen.height() - 950, 1300, 950), 0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());
    // The part on screen: the window manager may let it reach past the screen's edge.
    const QRect meeting = x11->windowGeometry(window.id()).intersected(QRect(QPoint(0, 0), screen));
    for (const X11DockedIcon* icon : {&vaultIcon, &notesIcon})
        ASSERT_TRUE(meeting.contains(x11->windowGeometry(icon->id()))) << "the icon is not over the meeting window";

    bool skipped = false;
    const std::optional<IconFrame> found =
        frameWithIconsInPlace(display, pulse, *x11, {vaultIcon.id(), notesIcon.id()}, &skipped);
    if (skipped)
        GTEST_SKIP() << "the capture did not start (the test PulseAudio server may be unreachable)";
    ASSERT_TRUE(found);
    const QImage& frame = found->frame;
    const QList<QRect>& places = found->places;
    ASSERT_EQ(frame.size(), meeting.size());
    const QImage vault = frame.copy(places[0].translated(-meeting.topLeft()));
    const QImage notes = frame.copy(places[1].translated(-meeting.topLeft()));
    EXPECT_EQ(pixelsLike(vault, cyan), 0) << "the password manager's icon is in the frame";
    EXPECT_EQ(pixelsLike(vault, Qt::black, 1), vault.width() * vault.height()) << "the icon is not blacked out";
    EXPECT_EQ(pixelsLike(notes, orange, 1), notes.width() * notes.height()) << "another application's icon is not";
    EXPECT_GT(pixelsLike(frame, QColor(0, 255, 0)), meeting.width() * meeting.height() / 2);
}

// The same in the frames, wherever the icon lies over the meeting window: in a tray inside another client's window (a
// panel applet's tray in its own process, a tray a panel has swallowed, one deep in the panel, one whose selection
// another connection of its process holds) as on the root, left in the panel by a tray that ended or in a tray that
// lost the selection, or held by a helper program: the password manager's icon blacked out; another application's
// icon, the panel and the applet of another client's in it as drawn.
TEST(X11PulseCaptureBackend, AnExcludedIconIsBlackedOutWhereverItLies)
{
    const QString pulse = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    if (X11TestWindow::testDisplay().isEmpty() || pulse.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY and QUILLMERE_TEST_PULSE_SERVER";
    const QColor cyan(0, 255, 255), orange(255, 128, 0), appletGrey(0xc0, 0xc0, 0xc0);
    const QRect panel(300, 600, 500, 40);
    for (const IconScene& kind : everyIconScene()) {
        SCOPED_TRACE(toString(kind));
        const TrayPlace place = kind.place;
        const std::unique_ptr<X11TrayScene> scene = X11TrayScene::start(place, QSize(1024, 768), panel);
        ASSERT_NE(scene, nullptr) << "the display or its tray did not come up";
        const QString name = scene->displayName();
        const std::unique_ptr<X11Display> x11 = X11Display::open(name);
        ASSERT_NE(x11, nullptr);
        const std::unique_ptr<X11SceneIcons> icons =
            X11SceneIcons::place(*scene, kind.fate,
                                 {{{"keepassxc", "KeePassXC", 4242, 0}, 0x0000ffffu},
                                  {{"quillmere-notes", "QuillmereNotes", 4243, 0}, 0x00ff8000u}});
        ASSERT_NE(icons, nullptr) << "the icons did not come to lie so";
        // Under the panel.
        X11TestWindow window(name, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 960, 700),
                             0x0000ff00);
        ASSERT_TRUE(window.waitUntilActive());
        ASSERT_TRUE(scene->raise());
        const QRect meeting = x11->windowGeometry(window.id()).intersected(QRect(QPoint(0, 0), x11->screenSize()));
        ASSERT_TRUE(meeting.contains(panel)) << "the panel is not over the meeting window";

        bool skipped = false;
        const std::optional<IconFrame> found = frameWithIconsInPlace(name, pulse, *x11, icons->windows(), &skipped);
        if (skipped)
            GTEST_SKIP() << "the capture did not start (the test PulseAudio server may be unreachable)";
        ASSERT_TRUE(found);
        const QImage& frame = found->frame;
        const QList<QRect>& places = found->places;
        ASSERT_EQ(frame.size(), meeting.size());
        const auto inFrame = [&](const QRect& place) { return frame.copy(place.translated(-meeting.topLeft())); };
        const QImage vault = inFrame(places[0]), notes = inFrame(places[1]);
        EXPECT_EQ(pixelsLike(vault, cyan), 0) << "the password manager's icon is in the frame";
        EXPECT_EQ(pixelsLike(vault, Qt::black, 1), vault.width() * vault.height()) << "the icon is not blacked out";
        EXPECT_EQ(pixelsLike(notes, orange, 1), notes.width() * notes.height()) << "another application's icon is not";
        if (place != TrayPlace::minimalOnRoot) {
            const QImage applet = inFrame(scene->appletPlace());
            EXPECT_EQ(pixelsLike(applet, appletGrey, 1), applet.width() * applet.height()) << "the applet is not";
        }
        EXPECT_GT(pixelsLike(frame, QColor(0, 255, 0)), meeting.width() * meeting.height() / 2);
    }
}

// Zero crossings of samples [from, from + count) at 16 kHz, as a frequency.
double frequencyAt(const std::vector<float>& samples, size_t from, size_t count)
{
    int crossings = 0;
    for (size_t i = from + 1; i < from + count && i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    return crossings / 2.0 / (double(count) / 16000);
}

// How far ahead the sinks of the PulseAudio server may mix now, at most: the largest latency they are configured
// for. Nothing when pactl cannot tell.
std::optional<qint64> sinkLatencyUsec(const QString& pulse)
{
    const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    if (pactl.isEmpty())
        return std::nullopt;
    QProcess list;
    list.start(pactl, {QStringLiteral("--server=") + pulse, QStringLiteral("list"), QStringLiteral("sinks")});
    if (!list.waitForFinished(20000) || list.exitCode() != 0)
        return std::nullopt;
    std::optional<qint64> largest;
    static const QRegularExpression configured(QStringLiteral("configured (\\d+) usec"));
    for (QRegularExpressionMatchIterator it =
             configured.globalMatch(QString::fromLocal8Bit(list.readAllStandardOutput()));
         it.hasNext();)
        largest = std::max(largest.value_or(0), it.next().captured(1).toLongLong());
    return largest;
}

// The sound starts after the capture: PulseAudio mixes a new sink input's first seconds at once, and the meeting's
// first chunk must still hold them from the start, however busy the machine.
TEST(X11PulseCaptureBackend, TheFirstChunkBeginsWithTheFirstSecondPlayed)
{
    const QString display = X11TestWindow::testDisplay();
    const QString pulse = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
    if (display.isEmpty() || pulse.isEmpty() || paplay.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY, QUILLMERE_TEST_PULSE_SERVER and paplay";

    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 1280, 900),
                         0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());
    MeetingCaptureService service(std::make_shared<X11PulseCaptureBackend>(display, pulse));
    std::mutex lock;
    QList<AudioChunk> chunks;
    auto chunker = std::make_shared<AudioChunker>(
        ChunkPlanner(1200, 30, 60),
        [&](AudioChunk chunk) {
            std::lock_guard guard(lock);
            chunks.append(std::move(chunk));
        },
        std::make_shared<FFmpegAudio>());
    const Caught caught = QCoro::waitFor(catching(service.start(
        CaptureTarget::zoomMeeting, [](const MeetingFrame&) {},
        [chunker](const AudioSampleBuffer& buffer) { chunker->append(buffer); })));
    if (caught.error)
        GTEST_SKIP() << "the capture did not start (the test PulseAudio server may be unreachable)";
    // Started means a sound that begins now is mixed only a moment ahead, not a whole block of seconds before the
    // capture can attach to it.
    const std::optional<qint64> latency = sinkLatencyUsec(pulse);
    ASSERT_TRUE(latency) << "pactl (package pulseaudio-utils) cannot list the sinks";
    EXPECT_LE(*latency, 50000);

    // Each second its own tone: 250 Hz in the first, 500 Hz in the second, and so on.
    TempDir dir;
    dir.write("meeting.wav", TestAudio::wav(4, 44100, 2, [](double t) {
                  return 0.5 * std::sin(2 * std::numbers::pi * 250 * (int(t) + 1) * t);
              }));
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), pulse);
    player.setProcessEnvironment(environment);
    player.start(paplay, {dir.file("meeting.wav")});
    ASSERT_TRUE(player.waitForStarted());
    const bool played = waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20000);
    // What was mixed last reaches the monitor stream a moment later, seconds later on a busy machine.
    waitUntil([&] { return chunker->bufferedSeconds() >= 3.9; }, 30000);
    QCoro::waitFor(service.stop());
    chunker->finish();
    ASSERT_TRUE(played);

    std::lock_guard guard(lock);
    ASSERT_EQ(chunks.size(), 1);
    const std::optional<TestAudio::Probe> probe = TestAudio::probeM4A(chunks[0].m4aData);
    ASSERT_TRUE(probe);
    const std::vector<float>& audio = probe->samples;
    size_t first = 0;
    while (first < audio.size() && std::abs(audio[first]) < 0.05)
        ++first;
    ASSERT_LT(first, audio.size());
    EXPECT_NEAR(frequencyAt(audio, first, 3200), 250, 30) << "the chunk begins later than the first second";
    EXPECT_GE(double(audio.size() - first) / 16000, 3.8) << "of 4 seconds played";
}

// The sound server goes away in the middle of a recording, ended politely or killed, as a restart of the sound server
// does: the recording ends with an error the user can read and nothing else goes down; once the server is back, the
// next recording hears the meeting again. The server is the test's own, since it is ended.
TEST(X11PulseCaptureBackend, ASoundServerThatGoesAwayEndsTheRecordingWithAnError)
{
    const QString display = X11TestWindow::testDisplay();
    const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
    if (display.isEmpty() || paplay.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY and paplay";
    const std::unique_ptr<PrivatePulseServer> server = PrivatePulseServer::start();
    if (!server)
        GTEST_SKIP() << "pulseaudio cannot start a daemon of the test's own";

    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 640, 480),
                         0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());
    TempDir dir;
    dir.write("meeting.wav",
              TestAudio::wav(60, 44100, 2, [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * 440 * t); }));
    X11PulseCaptureBackend backend(display, server->address());

    std::mutex lock;
    qint64 samples = 0;
    QStringList errors;
    // One recording while the meeting application plays; the players end with the server.
    const auto record = [&](QProcess& player) {
        {
            std::lock_guard guard(lock);
            samples = 0;
            errors.clear();
        }
        MeetingCaptureBackend::StreamCallbacks callbacks;
        callbacks.onAudio = [&](const AudioSampleBuffer& buffer) {
            std::lock_guard guard(lock);
            samples += buffer.frameCount();
        };
        callbacks.onError = [&](const QString& message) {
            std::lock_guard guard(lock);
            errors.append(message);
        };
        MeetingCaptureBackend::StreamConfiguration configuration;
        configuration.width = 640;
        configuration.height = 480;
        const Caught started = QCoro::waitFor(catching(backend.startStream(window.id(), configuration, callbacks)));
        if (started.error)
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), server->address());
        player.setProcessEnvironment(environment);
        player.start(paplay, {dir.file("meeting.wav")});
        return player.waitForStarted() && waitUntil(
                                              [&] {
                                                  std::lock_guard guard(lock);
                                                  return samples >= 16000;
                                              },
                                              20000);
    };

    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        QProcess player;
        ASSERT_TRUE(record(player)) << "the meeting's sound was not heard";
        ASSERT_TRUE(server->end(signal));
        EXPECT_TRUE(waitUntil(
            [&] {
                std::lock_guard guard(lock);
                return !errors.isEmpty();
            },
            10000));
        QCoro::waitFor(backend.stopStream());
        player.waitForFinished();
        std::lock_guard guard(lock);
        EXPECT_EQ(errors, QStringList{QStringLiteral("The sound server stopped, so the recording ended.")});
        ASSERT_TRUE(server->restart());
    }

    QProcess player;
    EXPECT_TRUE(record(player)) << "the recording after the restart hears nothing";
    QCoro::waitFor(backend.stopStream());
    player.kill();
    player.waitForFinished();
    std::lock_guard guard(lock);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

// What a start or stop that failed says.
std::string errorText(const Caught& caught)
{
    if (!caught.error)
        return {};
    try {
        std::rethrow_exception(caught.error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "an error that is no std::exception";
}

// A sound server that takes the connection and then answers nothing, as a hung daemon does (stopped, not ended): a
// stop while the start waits for it ends the start at once, with an error rather than a recording; left alone, the
// start gives up with an error the user can read, well before libpulse's own half minute; once the server answers
// again, the next recording starts.
TEST(X11PulseCaptureBackend, ASoundServerThatDoesNotAnswerHoldsNeitherAStopNorAStart)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY";
    const std::unique_ptr<PrivatePulseServer> server = PrivatePulseServer::start();
    if (!server)
        GTEST_SKIP() << "pulseaudio cannot start a daemon of the test's own";

    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 640, 480),
                         0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());
    X11PulseCaptureBackend backend(display, server->address());
    std::atomic<int> frames = 0;
    MeetingCaptureBackend::StreamCallbacks callbacks;
    callbacks.onVideo = [&frames](const QImage&, double, MeetingCaptureBackend::FrameStatus) { ++frames; };
    MeetingCaptureBackend::StreamConfiguration configuration;
    configuration.width = 640;
    configuration.height = 480;
    ASSERT_TRUE(server->pause());

    {
        SCOPED_TRACE("stopped while it connects");
        QCoro::Task<Caught> starting = catching(backend.startStream(window.id(), configuration, callbacks));
        ASSERT_TRUE(waitUntil([&] { return server->waitingConnections() > 0; }, 20000))
            << "the start did not reach the sound server";
        QElapsedTimer stopping;
        stopping.start();
        QCoro::waitFor(backend.stopStream());
        const Caught started = QCoro::waitFor(std::move(starting));
        EXPECT_LT(stopping.elapsed(), 5000) << "the stop waited for the sound server";
        EXPECT_TRUE(started.error) << "a start stopped before it connected reported a recording";
    }
    {
        SCOPED_TRACE("left to wait");
        QElapsedTimer waiting;
        waiting.start();
        const Caught started = QCoro::waitFor(catching(backend.startStream(window.id(), configuration, callbacks)));
        EXPECT_LT(waiting.elapsed(), 20000) << "the start waited for libpulse to give up";
        EXPECT_EQ(errorText(started), "PulseAudio cannot be reached: Timeout");
    }
    EXPECT_EQ(frames, 0);

    ASSERT_TRUE(server->resume());
    const Caught started = QCoro::waitFor(catching(backend.startStream(window.id(), configuration, callbacks)));
    ASSERT_FALSE(started.error) << errorText(started);
    EXPECT_TRUE(waitUntil([&] { return frames > 0; }, 20000));
    QCoro::waitFor(backend.stopStream());
}

// The complete frames the X11 backend takes of a window, at most every 0.05 s, as they come from its capture thread.
class RecordedFrames
{
public:
    RecordedFrames(const QString& display, const QString& pulse) : m_backend(display, pulse) {}
    ~RecordedFrames() { stop(); }

    // False when the capture did not start (the test PulseAudio server may be unreachable).
    bool start(X11Display::WindowId window, QSize size)
    {
        MeetingCaptureBackend::StreamCallbacks callbacks;
        callbacks.onVideo = [this](const QImage& image, double, MeetingCaptureBackend::FrameStatus status) {
            std::lock_guard guard(m_lock);
            if (status == MeetingCaptureBackend::FrameStatus::complete)
                m_frames.append(image);
        };
        MeetingCaptureBackend::StreamConfiguration configuration;
        configuration.width = size.width();
        configuration.height = size.height();
        configuration.minimumFrameInterval = 0.05;
        m_started = !QCoro::waitFor(catching(m_backend.startStream(window, configuration, callbacks))).error;
        return m_started;
    }
    void stop()
    {
        if (std::exchange(m_started, false))
            QCoro::waitFor(m_backend.stopStream());
    }
    qsizetype count() const
    {
        std::lock_guard guard(m_lock);
        return m_frames.size();
    }
    QList<QImage> frames() const
    {
        std::lock_guard guard(m_lock);
        return m_frames;
    }

private:
    X11PulseCaptureBackend m_backend;
    mutable std::mutex m_lock;
    QList<QImage> m_frames;
    bool m_started = false;
};

// Under a compositor the screen is the compositor's last paint, which may still show a password manager's window where
// it lay a moment ago: hidden, moved or dragged just before. A frame is made of the windows as they are: none shows it,
// under xcompmgr and picom, whatever it does every 30 or every 250 ms.
TEST(X11PulseCaptureBackend, AnExcludedWindowTheCompositorStillShowsWhereItLayIsBlackedOut)
{
    using Motion = X11RestlessWindow::Motion;
    const QString display = X11TestWindow::testDisplay();
    const QString pulse = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    if (display.isEmpty() || pulse.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY and QUILLMERE_TEST_PULSE_SERVER";
    const std::unique_ptr<X11Display> x11 = X11Display::open(display);
    ASSERT_TRUE(x11);
    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 720, 540),
                         0x00ff0000);
    ASSERT_TRUE(window.waitUntilActive());
    const QRect windowRect = x11->windowGeometry(window.id());
    const QRect start(windowRect.topLeft() + QPoint(40, 40), QSize(160, 120));
    const QPoint end = windowRect.topLeft() + QPoint(480, 360);
    const QColor blue(0, 0, 255);
    const QColor red(255, 0, 0);

    for (const X11Compositor::Kind kind : {X11Compositor::Kind::xcompmgr, X11Compositor::Kind::picom}) {
        X11Compositor compositor(*x11);
        ASSERT_TRUE(compositor.start(display, kind)) << X11Compositor::name(kind) << " did not start";
        ASSERT_TRUE(compositor.waitUntilShown(windowRect.center(), red)) << X11Compositor::name(kind);
        for (const Motion motion : {Motion::blink, Motion::jump, Motion::drag}) {
            for (const int interval : {30, 250}) {
                SCOPED_TRACE(std::string(X11Compositor::name(kind)) + ", " + X11RestlessWindow::name(motion) +
                             " every " + std::to_string(interval) + " ms");
                std::optional<X11PopupWindow> popup;
                std::optional<X11TestWindow> managed;
                if (motion == Motion::drag) {
                    managed.emplace(display, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), start, 0x000000ff);
                    managed->setPid(4242);
                    ASSERT_TRUE(managed->keepAbove(true));
                    ASSERT_TRUE(waitUntil([&] { return x11->isViewable(managed->id()); }));
                    ASSERT_TRUE(window.waitUntilActive());
                } else {
                    popup.emplace(display, X11PopupWindow::Ties{"keepassxc", "KeePassXC", 4242, 0}, start, 0x000000ff);
                    ASSERT_TRUE(popup->raise());
                }
                const X11Display::WindowId vault = popup ? popup->id() : managed->id();
                ASSERT_TRUE(compositor.waitUntilShown(x11->windowGeometry(vault).center(), blue));
                X11RestlessWindow restless(display, vault, motion, std::chrono::milliseconds(interval), start.topLeft(),
                                           end);

                RecordedFrames recording(display, pulse);
                if (!recording.start(window.id(), QSize(720, 540)))
                    GTEST_SKIP() << "the capture did not start (the test PulseAudio server may be unreachable)";
                const bool enough = waitUntil([&] { return recording.count() >= 20; }, 60000);
                recording.stop();
                ASSERT_TRUE(enough) << "frames: " << recording.count();
                const QList<QImage> frames = recording.frames();
                int shown = 0;
                for (const QImage& frame : std::as_const(frames)) {
                    if (pixelsLike(frame, blue, 40) > 50)
                        ++shown;
                    EXPECT_GT(pixelsLike(frame, red), frame.width() * frame.height() / 2);
                }
                EXPECT_EQ(shown, 0) << "the password manager shows in " << shown << " of " << frames.size()
                                    << " frames";
            }
        }
    }
}

// A password manager's window made over the meeting window and closed again, in turn, under plain xcompmgr and under
// picom fading windows out over a second: no frame shows it, and a frame is black only where it is.
TEST(X11PulseCaptureBackend, AnExcludedWindowMadeAndClosedOverTheMeetingWindowIsNeverShown)
{
    const QString display = X11TestWindow::testDisplay();
    const QString pulse = QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_PULSE_SERVER"));
    if (display.isEmpty() || pulse.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY and QUILLMERE_TEST_PULSE_SERVER";
    const std::unique_ptr<X11Display> x11 = X11Display::open(display);
    ASSERT_TRUE(x11);
    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Quillmere test meeting"), QRect(20, 30, 480, 360),
                         0x00ff0000);
    // Another process's than the password manager's, which starts out as this one's.
    window.setPid(4244);
    ASSERT_TRUE(window.waitUntilActive());
    const QRect windowRect = x11->windowGeometry(window.id());
    const QRect place(windowRect.topLeft() + QPoint(60, 60), QSize(160, 120));
    const QColor blue(0, 0, 255);
    const struct
    {
        X11Compositor::Kind kind;
        QStringList options;
    } compositors[] = {
        {X11Compositor::Kind::xcompmgr, {}},
        {X11Compositor::Kind::picom, {"-f", "--fade-in-step", "1", "--fade-out-step", "0.01", "--fade-delta", "10"}},
    };
    for (const auto& compositing : compositors) {
        SCOPED_TRACE(X11Compositor::name(compositing.kind));
        X11Compositor compositor(*x11);
        ASSERT_TRUE(compositor.start(display, compositing.kind, compositing.options));
        ASSERT_TRUE(compositor.waitUntilShown(windowRect.center(), QColor(255, 0, 0)));

        RecordedFrames recording(display, pulse);
        if (!recording.start(window.id(), QSize(480, 360)))
            GTEST_SKIP() << "the capture did not start (the test PulseAudio server may be unreachable)";
        const auto frameCount = [&] { return recording.count(); };
        // A few frames while it is there, a few once it is gone, four times over.
        int blackAtMost = 0;
        bool paced = true;
        // The frame counts at each step, for a failure's message.
        std::string steps;
        for (int round = 0; round < 4 && paced; ++round) {
            {
                steps += " made at " + std::to_string(frameCount());
                X11TestWindow vault(display, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), place, 0x000000ff);
                vault.setPid(4243);
                paced = vault.keepAbove(true) && waitUntil([&] { return x11->isViewable(vault.id()); });
                steps += ", shown at " + std::to_string(frameCount());
                const QSize frame = frameOf(*x11, vault.id()).size();
                blackAtMost = std::max(blackAtMost, (frame.width() + 8) * (frame.height() + 8));
                const qsizetype seen = frameCount();
                paced = paced && waitUntil([&] { return frameCount() >= seen + 3; }, 30000);
                steps += ", closed at " + std::to_string(frameCount()) + ";";
            }
            const qsizetype seen = frameCount();
            paced = paced && waitUntil([&] { return frameCount() >= seen + 3; }, 30000);
        }
        recording.stop();
        ASSERT_TRUE(paced) << "frames: " << frameCount();
        const QList<QImage> frames = recording.frames();
        for (qsizetype i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(pixelsLike(frames[i], blue, 40), 0)
                << "frame " << i << "; the password manager's window" << steps;
            EXPECT_LE(pixelsLike(frames[i], Qt::black, 40), blackAtMost) << "frame " << i;
            if (pixelsLike(frames[i], blue, 40) > 0)
                saveScreenshot(frames[i], QStringLiteral("meeting-shown-%1-%2.png")
                                              .arg(QLatin1String(X11Compositor::name(compositing.kind)))
                                              .arg(i));
        }
    }
}

} // namespace
