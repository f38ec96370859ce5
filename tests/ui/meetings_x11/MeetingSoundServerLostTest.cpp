/*
 * Runs meeting recording against a PulseAudio server of the test's own and a real X11 window, to
 * see what the chat panel does when that server dies or hangs. A fixture ties a real coordinator
 * to a local HTTP server and to the panel's button and status strip, with a fake clock and
 * hand-driven timers. One test kills the server during a recording and follows the finish through
 * to the stored notes; the other pauses it before the start and bounds the wait. Both skip when
 * the display or the sound server is not available.
 */
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <numbers>

#include "blocks/DarorBanner.h"
#include "chat/ChatOverlayModel.h"
#include "chat/MeetingNotesControls.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorState.h"
#include "coordinator/ManualPollScheduler.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerService.h"
#include "platform/FFmpegAudio.h"
#include "platform/X11PulseCaptureBackend.h"
#include "storage/InMemorySecretStore.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/ManualOneShotScheduler.h"
#include "support/PrivatePulseServer.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"
#include "support/TestWait.h"
#include "support/X11TestWindow.h"
#include "util/Clock.h"

using namespace std::chrono_literals;

namespace {

// Seconds of the meeting's sound the note taker holds on disk so far.
double spooledSeconds(const QString& folder)
{
    qint64 bytes = 0;
    for (QDirIterator it(folder, {QStringLiteral("*.pcm")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        bytes += it.nextFileInfo().size();
    // Samples are 4-byte floats at 16000 a second, so 192000 bytes are 48000 samples, or 3
    // seconds. With no files yet the result is 0.
    return double(bytes) / sizeof(float) / 16000;
}

// A real coordinator that records windows of the test display and their applications' sound on the given sound
// server, with the chat panel's meeting controls; the notes service is the local server.
struct MeetingPanel
{
    MeetingPanel(const QString& display, const QString& pulse)
    {
        // The handler is in place before the coordinator exists, so no request can arrive
        // unanswered.
        server.setHandler(meetingNotesService(QStringLiteral("## Weekly sync\n- Budget agreed")));
        AppCoordinatorOptions options = loopbackCoordinatorOptions(dir.path(), server.baseUrl().toString(), &clock);
        // The notes service is reached through the managed cloud route.
        options.environment = loopbackCloudEnvironment(dir, server);
        // Shared with the coordinator, so a test fires its timers by advancing `ticks`.
        options.oneShotScheduler = ticks;
        options.meetingCaptureBackend = std::make_shared<X11PulseCaptureBackend>(display, pulse);
        options.audioEncoding = std::make_shared<FFmpegAudio>();
        coordinator = std::make_unique<AppCoordinator>(options);
        button = new MeetingNotesButton(coordinator.get(), &model, &panel);
        strip = new MeetingNotesStatusStrip(coordinator.get(), &model, &panel);
        panel.show();
    }

    // Members are destroyed in reverse order, and the order here matters: the panel goes first
    // with its button and strip, then the model and the coordinator those two point to, and only
    // then the clock, server and folder that the coordinator was given.
    TempDir dir;
    FakeHttpServer server;
    FakeClock clock;
    std::shared_ptr<ManualScheduler> ticks = std::make_shared<ManualScheduler>();
    std::unique_ptr<AppCoordinator> coordinator;
    // It has a scheduler of its own, so advancing `ticks` leaves the model's timers alone.
    ChatOverlayModel model{std::make_shared<ManualScheduler>()};
    QWidget panel;
    // Owned by `panel`, like the strip, so neither is deleted here.
    MeetingNotesButton* button = nullptr;
    MeetingNotesStatusStrip* strip = nullptr;
};

// The sound server goes away while a meeting is recorded (restarted, or killed): the program stays up, the chat
// panel says why the recording ended, and finishing turns what was recorded until then into notes, with a sound server
// of the test's own.
TEST(MeetingSoundServerLost, TheRecordingEndsWithAnErrorAndWhatWasRecordedBecomesNotes)
{
    const QString display = X11TestWindow::testDisplay();
    const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
    if (display.isEmpty() || paplay.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY and paplay";
    const std::unique_ptr<PrivatePulseServer> pulse = PrivatePulseServer::start();
    if (!pulse)
        GTEST_SKIP() << "pulseaudio cannot start a daemon of the test's own";

    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Weekly sync"), QRect(20, 30, 1280, 900), 0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());
    MeetingPanel meeting(display, pulse->address());
    TempDir& dir = meeting.dir;
    // The 60 seconds of tone outlast the 30 seconds allowed below for hearing it, so the player is
    // still busy when the server is killed.
    dir.write("meeting.wav",
              TestAudio::wav(60, 44100, 2, [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * 330 * t); }));
    FakeClock& clock = meeting.clock;
    const std::shared_ptr<ManualScheduler>& ticks = meeting.ticks;
    AppCoordinator& coordinator = *meeting.coordinator;
    ChatOverlayModel& model = meeting.model;
    MeetingNotesButton* button = meeting.button;
    MeetingNotesStatusStrip* strip = meeting.strip;
    FakeHttpServer& server = meeting.server;

    QCoro::waitFor(button->startMeetingNotes());
    ASSERT_FALSE(model.meetingError()) << model.meetingError()->toStdString();
    ASSERT_EQ(button->symbolName(), "record.circle");
    QProcess player;
    QProcessEnvironment playing = QProcessEnvironment::systemEnvironment();
    // Points paplay at the private server; otherwise the tone would go to the user's default
    // server and the recording would not hear it.
    playing.insert(QStringLiteral("PULSE_SERVER"), pulse->address());
    player.setProcessEnvironment(playing);
    player.start(paplay, {dir.file("meeting.wav")});
    ASSERT_TRUE(player.waitForStarted());
    const QString audioFolder = dir.file("meeting-audio");
    ASSERT_TRUE(waitUntil([&] { return spooledSeconds(audioFolder) >= 3; }, 30000)) << "the meeting is not heard";
    // Sound arrives in real time while the fake clock stands still, so the meeting's time has to
    // be moved by hand.
    clock.advanceSeconds(5);

    // SIGKILL cannot be handled, so the server gets no chance to close its connections in an
    // orderly way.
    ASSERT_TRUE(pulse->end(SIGKILL));
    const bool shown = waitUntil(
        [&] {
            // The coordinator's timers move only when told to, so each poll gives them another
            // second while real time runs towards the 15 second limit.
            ticks->advance(1s);
            return strip->banner() != nullptr;
        },
        15000);
    // Waited for before the assertion, so that a failure there does not leave the test with a
    // player still running.
    player.waitForFinished();
    ASSERT_TRUE(shown) << "the panel does not say that the recording ended";
    EXPECT_EQ(strip->banner()->messageLabel()->text(), "The sound server stopped, so the recording ended.");
    EXPECT_EQ(button->toolTip(), "Finish meeting notes");
    // Taken once the recording has ended and before the finish begins, as the reference for the
    // audio length sent to the service.
    const double recorded = spooledSeconds(audioFolder);

    button->click();
    ASSERT_TRUE(button->finishDialog() && button->finishDialog()->isVisible());
    QPushButton* finish = nullptr;
    for (QPushButton* b : button->finishDialog()->findChildren<QPushButton*>())
        if (b->text() == "Finish now")
            finish = b;
    ASSERT_TRUE(finish);
    finish->click();
    ASSERT_TRUE(waitUntil([&] { return coordinator.state().completedMeeting.has_value(); }, 30000));

    const QList<FakeRequest> requests = server.requests();
    // So short a recording makes a single chunk, so one chunk request and one merge request are
    // expected, in that order.
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject chunk = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(chunk.value("kind").toString(), "chunk");
    // The request gives minutes and the reference is in seconds: 0.06 minutes are 3.6 seconds, and
    // half a second of difference is accepted.
    EXPECT_NEAR(chunk.value("audioMinutes").toDouble() * 60, recorded, 0.5);
    EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object().value("kind").toString(), "merge");
    const MeetingRecord finished = *coordinator.state().completedMeeting;
    EXPECT_EQ(finished.status, MeetingRecord::Status::done);
    EXPECT_EQ(finished.finalNotes, "## Weekly sync\n- Budget agreed");
    // Read through a new store on the same folder, which shows that the record was saved and not
    // just held in the coordinator's state.
    EXPECT_EQ(MeetingNotesStore(dir.path()).get(finished.id), finished);
    EXPECT_EQ(strip->item(), MeetingNotesStatusStrip::Item::none);
    EXPECT_EQ(button->symbolName(), "video");
}

// The sound server hangs (stopped, not ended) when a meeting starts: the start never holds the panel, and it ends
// with the error in the panel well before libpulse's own half minute, leaving nothing recording.
TEST(MeetingSoundServerLost, AStartOnAHungSoundServerEndsWithAnErrorInThePanel)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty())
        GTEST_SKIP() << "needs QUILLMERE_TEST_X11_DISPLAY";
    const std::unique_ptr<PrivatePulseServer> pulse = PrivatePulseServer::start();
    if (!pulse)
        GTEST_SKIP() << "pulseaudio cannot start a daemon of the test's own";

    X11TestWindow window(display, "zoom", "zoom", QStringLiteral("Weekly sync"), QRect(20, 30, 1280, 900), 0x0000ff00);
    ASSERT_TRUE(window.waitUntilActive());
    MeetingPanel meeting(display, pulse->address());
    // Paused only after the window and the panel are set up, so the start is the first step of the
    // test to meet the hung server.
    ASSERT_TRUE(pulse->pause());

    QElapsedTimer waited;
    waited.start();
    QCoro::Task<void> starting = meeting.button->startMeetingNotes();
    // The call runs the coroutine up to its first suspension. A task that is not ready yet proves
    // that control came back while the start was still pending.
    EXPECT_FALSE(starting.isReady()) << "the start held the panel until it ended";
    // Runs the event loop until the start ends, which lets the timeout be delivered.
    QCoro::waitFor(std::move(starting));
    EXPECT_LT(waited.elapsed(), 20000) << "the start waited for libpulse to give up";
    ASSERT_TRUE(meeting.model.meetingError());
    EXPECT_EQ(*meeting.model.meetingError(), "PulseAudio cannot be reached: Timeout");
    // The button is back at its idle symbol while the strip carries the error, so no recording is
    // shown as running.
    EXPECT_EQ(meeting.button->symbolName(), "video");
    EXPECT_EQ(meeting.strip->item(), MeetingNotesStatusStrip::Item::error);
}

} // namespace
