/*
 * Drives the chat panel's button and status strip for meeting notes through two fixtures, checking
 * what they show, what they open and what they send. In the first fixture a test writes progress
 * straight into the coordinator's state and announces it, and the button's start and stop commands
 * are replaced by ones that record their arguments. In the second the button reaches the real note
 * taker, so sound goes from a scripted capture backend through FFmpeg encoding to requests on a
 * local fake server and then to a stored record. Time is moved by hand: a fake clock, a scheduler
 * for the coordinator and another for the model's errors. A test therefore has to publish, advance
 * or wait before it looks at a widget.
 */
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>

#include "blocks/ConfirmationDialog.h"
#include "blocks/DarorBanner.h"
#include "blocks/SegmentButton.h"
#include "chat/ChatOverlayModel.h"
#include "chat/MeetingNotesControls.h"
#include "chat/MeetingSourcePopover.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorState.h"
#include "coordinator/ManualPollScheduler.h"
#include "coordinator/PermissionProviding.h"
#include "meetings/MeetingCaptureError.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerError.h"
#include "meetings/NoteTakerService.h"
#include "platform/FFmpegAudio.h"
#include "storage/InMemorySecretStore.h"
#include "storage/SettingsStore.h"
#include "support/AppEnvironment.h"
#include "support/Contrast.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/FakeMeetingCaptureBackend.h"
#include "support/ManualOneShotScheduler.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"
#include "support/TestWait.h"
#include "theme/Theme.h"
#include "util/Clock.h"

using namespace std::chrono_literals;

namespace {

// Refuses both permissions and the request for screen capture, so no test depends on what the host
// machine has granted. Opening the settings just raises a counter, which lets a test prove that a
// click got this far.
class CountingPermissions : public PermissionProviding
{
public:
    int settingsOpened = 0;
    bool screenCaptureGranted() const override { return false; }
    bool accessibilityGranted() const override { return false; }
    QCoro::Task<bool> requestScreenCapture() override { co_return false; }
    void openScreenCaptureSettings() override { ++settingsOpened; }
};

// Stands in for a start or stop that works; the task has nothing to wait for.
QCoro::Task<void> succeed()
{
    co_return;
}

// Takes the error by value so that the coroutine keeps its own copy; the test may change its
// expected error while a task still exists.
QCoro::Task<void> failWith(MeetingCaptureError error)
{
    throw error;
    // Never reached, but its presence makes the function a coroutine. Without it the throw would
    // leave the call itself instead of being stored in the task and rethrown to whoever awaits it.
    co_return;
}

// A real coordinator over a fresh data folder (every endpoint on the local fake server) with the chat panel's
// overlay model and the two meeting-notes controls inside one parent.
class MeetingNotesControlsTest : public ::testing::Test
{
protected:
    // Builds in dependency order: options, coordinator, model, then the widgets that point to
    // both. The panel is shown last, because a child of a hidden parent never counts as visible
    // and the visibility checks would fail.
    void SetUp() override
    {
        // Starts out empty rather than as a copy of the process environment, so variables set on
        // the host do not reach the coordinator. The one entry names a file in the temporary
        // folder that this fixture does not create.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("no-market.json")));
        AppCoordinatorOptions options;
        options.directory = dir.path();
        options.permissions = permissions;
        options.clock = &clock;
        options.scheduler = std::make_shared<ManualPollScheduler>();
        options.oneShotScheduler = std::make_shared<ManualScheduler>();
        options.environment = environment;
        options.secretStore = std::make_shared<InMemorySecretStore>();
        options.defaultProviderBaseURL = server.baseUrl().toString();
        options.bundledMemesDirectory = std::optional<QString>();
        // Reads the member at the time of the call, so a test can assign a new map after the
        // coordinator exists and see it at the next refresh.
        options.meetingTargetAvailability = [this] { return availability; };
        coordinator = std::make_unique<AppCoordinator>(options);
        model = std::make_unique<ChatOverlayModel>(errorClock);
        panel = std::make_unique<QWidget>();
        // The panel is the parent of both widgets and deletes them; the raw pointers are for
        // access and must not be deleted.
        button = new MeetingNotesButton(coordinator.get(), model.get(), panel.get());
        strip = new MeetingNotesStatusStrip(coordinator.get(), model.get(), panel.get());
        // Replaces both commands before any click. A start is noted even when it is about to fail,
        // and startResult is looked up per call, so setting it just before a click is enough.
        button->setCommands(
            [this](CaptureTarget target) {
                starts.push_back(target);
                return startResult ? failWith(*startResult) : succeed();
            },
            [this](bool discard) {
                stops.push_back(discard);
                return succeed();
            });
        panel->show();
    }

    // Sets the three fields first and announces once, so observers see them change together. The
    // defaults describe a configured service with no unfinished capture; a failed meeting that
    // still waits for the user needs capturing set to true.
    void publish(NoteTakerProgress progress, bool backendAvailable = true, bool capturing = false)
    {
        coordinator->state().notesProgress = progress;
        coordinator->state().notesBackendAvailable = backendAvailable;
        coordinator->state().notesCapturing = capturing;
        coordinator->state().announce();
    }

    // Both flags default to false, so a case names just the conditions it is about.
    static NoteTakerProgress progressOf(NoteTakerState state, double elapsed = 0, bool stalled = false,
                                        bool tabMismatched = false)
    {
        return NoteTakerProgress{std::move(state), elapsed, stalled, tabMismatched};
    }

    // Publishes idle first because the same click opens the finish dialog while recording and does
    // nothing while processing. The result is whatever popover the button holds, so callers assert
    // on it where opening is in question.
    MeetingSourcePopover* openPopover()
    {
        publish(progressOf(NoteTakerState::idle()));
        button->click();
        return button->popover();
    }

    // Matches the exact label and returns null when none fits. The finish dialog must already
    // exist, so the button has to be clicked during a recording first.
    QPushButton* dialogButton(const QString& text) const
    {
        for (QPushButton* b : button->finishDialog()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Members are destroyed in reverse order, and this order matters: the panel and its widgets go
    // before the model and coordinator they point to, and the coordinator goes before the clock,
    // server and folder it was given.
    TempDir dir;
    FakeHttpServer server;
    FakeClock clock;
    std::shared_ptr<CountingPermissions> permissions = std::make_shared<CountingPermissions>();
    // Separate from the scheduler in the options, so advancing it moves the model's error timeout
    // and none of the coordinator's timers.
    std::shared_ptr<ManualScheduler> errorClock = std::make_shared<ManualScheduler>();
    std::map<CaptureTarget, bool> availability;
    std::unique_ptr<AppCoordinator> coordinator;
    std::unique_ptr<ChatOverlayModel> model;
    std::unique_ptr<QWidget> panel;
    MeetingNotesButton* button = nullptr;
    MeetingNotesStatusStrip* strip = nullptr;
    // Empty means the next start succeeds; a value makes the start task throw it.
    std::optional<MeetingCaptureError> startResult;
    std::vector<CaptureTarget> starts;
    // One entry per stop request, holding its discard flag: false keeps the recording for notes,
    // true throws it away.
    std::vector<bool> stops;
};

} // namespace

// The cases run one after another on the same button, so each also proves that text left by the
// state before it is gone. After recording at 75:03, for example, the processing case must show an
// empty time although its progress carries 100 seconds.
TEST_F(MeetingNotesControlsTest, TheButtonFollowsTheNoteTakerState)
{
    struct Case
    {
        const char* name;
        NoteTakerProgress progress;
        QString symbol;
        QString elapsed;
        QString tooltip;
        QString accessibleName;
        bool enabled;
    };
    const QString take = QStringLiteral("Take meeting notes (Zoom or YouTube)");
    // Elapsed time is cut to whole seconds and minutes do not roll over into hours: 3605.7 becomes
    // 3605, which is 60 * 60 + 5 and reads 60:05, while 4503 is 75 * 60 + 3 and reads 75:03.
    const QList<Case> cases{
        {"idle", progressOf(NoteTakerState::idle()), "video", "", take, "Take meeting notes", true},
        {"recording an hour", progressOf(NoteTakerState::recording(), 3605.7), "record.circle", "60:05",
         "Finish meeting notes", "Recording, 60:05. Finish meeting notes", true},
        {"recording past 75 minutes", progressOf(NoteTakerState::recording(), 4503), "record.circle", "75:03",
         "Finish meeting notes", "Recording, 75:03. Finish meeting notes", true},
        {"summarising a chunk", progressOf(NoteTakerState::processing(2, 3), 100), "video", "", take,
         "Take meeting notes", false},
        {"done", progressOf(NoteTakerState::done(), 100), "video", "", take, "Take meeting notes", true},
        {"failed", progressOf(NoteTakerState::failed("x")), "video", "", take, "Take meeting notes", true},
    };
    for (const Case& c : cases) {
        publish(c.progress);
        EXPECT_EQ(button->symbolName(), c.symbol) << c.name;
        EXPECT_EQ(button->elapsedText(), c.elapsed) << c.name;
        EXPECT_EQ(button->toolTip(), c.tooltip) << c.name;
        EXPECT_EQ(button->accessibleName(), c.accessibleName) << c.name;
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.name;
    }
    // A capture that failed stays the meeting to finish until the user does.
    publish(progressOf(NoteTakerState::failed("x"), 100), true, true);
    EXPECT_EQ(button->symbolName(), "record.circle");
    // The progress carries 100 seconds, yet no time is shown, since a failed capture is no longer
    // running. The accessible name likewise drops its "Recording" part.
    EXPECT_EQ(button->elapsedText(), "");
    EXPECT_EQ(button->toolTip(), "Finish meeting notes");
    EXPECT_EQ(button->accessibleName(), "Finish meeting notes");
    // The expected colour is resolved for the button's own appearance, so the check holds whether
    // the test host is light or dark.
    EXPECT_EQ(button->symbolColor(), ZezerEzudu::error().resolve(Theme::appearanceOf(button)));
    publish(progressOf(NoteTakerState::recording(), 1));
    EXPECT_EQ(button->symbolColor(), ZezerEzudu::error().resolve(Theme::appearanceOf(button)));
    // The idle width has to be measured while idle is the published state, hence the lambda that
    // publishes and measures in one step before recording is published again.
    const int idleWidth = [&] {
        publish(progressOf(NoteTakerState::idle()));
        return button->sizeHint().width();
    }();
    publish(progressOf(NoteTakerState::recording(), 1));
    EXPECT_GT(button->sizeHint().width(), idleWidth) << "the running time sits beside the symbol";
}

// Walks one button through unavailable, processing and recording. The start and finish flags are
// both checked along the way, because opening the wrong one of the two would otherwise go
// unnoticed.
TEST_F(MeetingNotesControlsTest, AClickOpensWhatTheStateAllows)
{
    // Without the notes service: no popover, the not-configured text for 6 s.
    publish(progressOf(NoteTakerState::idle()), false);
    button->click();
    EXPECT_FALSE(model->showMeetingStartConfirm());
    // Accepts a popover that was never created as well as one that exists but is hidden; the test
    // does not fix when the button creates it.
    EXPECT_FALSE(button->popover() && button->popover()->isVisible());
    EXPECT_EQ(model->meetingError(), NoteTakerError::notConfigured().description());
    EXPECT_FALSE(model->meetingErrorNeedsPermission());
    // The error is dropped by the model's own timer, with no new publish, and six seconds on the
    // manual scheduler is enough to fire it.
    errorClock->advance(6s);
    EXPECT_FALSE(model->meetingError());

    // While a chunk is summarised the button cannot be used.
    publish(progressOf(NoteTakerState::processing(1, 1)));
    // Qt ignores click() on a disabled button, so neither flag may change.
    button->click();
    EXPECT_FALSE(model->showMeetingStartConfirm());
    EXPECT_FALSE(model->showMeetingFinishConfirm());

    publish(progressOf(NoteTakerState::recording(), 30));
    button->click();
    EXPECT_TRUE(model->showMeetingFinishConfirm());
    ASSERT_TRUE(button->finishDialog());
    EXPECT_TRUE(button->finishDialog()->isVisible());
    EXPECT_FALSE(model->showMeetingStartConfirm());
}

// Follows one popover through opening, changing the source, cancelling and being hidden from
// outside. The model's flag and the window's visibility must agree after each way of closing, or
// the next click would start from a stale flag.
TEST_F(MeetingNotesControlsTest, ThePopoverOpensUnderTheButtonAndCancelCloses)
{
    MeetingSourcePopover* popover = openPopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(model->showMeetingStartConfirm());
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->width(), 300);
    // Under the button's bottom edge; the offscreen platform adds a 2-pixel frame margin to windows.
    EXPECT_NEAR(popover->geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y(), 2);
    EXPECT_EQ(popover->questionLabel()->text(), "Record this Zoom window and take notes?");
    // isHidden() asks whether the label itself was hidden, so the answer does not depend on
    // whether the popover around it is on screen.
    EXPECT_TRUE(popover->youtubeNoticeLabel()->isHidden());
    EXPECT_EQ(popover->segment(CaptureTarget::zoomMeeting)->text(), "Zoom");
    EXPECT_EQ(popover->segment(CaptureTarget::youtubeTab)->text(), "YouTube");

    popover->segment(CaptureTarget::youtubeTab)->click();
    // A click on a segment must reach the model as well as the popover, since the model's target
    // is what a later start uses.
    EXPECT_EQ(model->meetingTarget(), CaptureTarget::youtubeTab);
    EXPECT_TRUE(popover->segment(CaptureTarget::youtubeTab)->isChecked());
    EXPECT_FALSE(popover->segment(CaptureTarget::zoomMeeting)->isChecked());
    EXPECT_EQ(popover->questionLabel()->text(), "Record this YouTube tab and take notes?");
    EXPECT_FALSE(popover->youtubeNoticeLabel()->isHidden());
    EXPECT_EQ(popover->youtubeNoticeLabel()->text(), "The YouTube tab must stay frontmost in its window. Audio from "
                                                     "other tabs in the same browser will be included.");

    popover->cancelButton()->click();
    EXPECT_FALSE(model->showMeetingStartConfirm());
    EXPECT_FALSE(popover->isVisible());
    // Cancel closes without calling the start command.
    EXPECT_TRUE(starts.empty());

    // Closed from outside (a click elsewhere hides the popup): the flag follows.
    button->click();
    // Reuses the pointer from the first opening: the button shows the same popover object again
    // instead of building a new one.
    ASSERT_TRUE(popover->isVisible());
    popover->hide();
    EXPECT_FALSE(model->showMeetingStartConfirm());
}

// Opening asks for availability again and then settles the choice. A source missing from the map
// counts as unknown and stays enabled; only an explicit false disables it.
TEST_F(MeetingNotesControlsTest, OpeningThePopoverRefreshesAvailabilityAndMayMoveTheChoice)
{
    struct Case
    {
        const char* name;
        std::map<CaptureTarget, bool> map;
        CaptureTarget before;
        CaptureTarget after;
        bool zoomEnabled;
        bool youtubeEnabled;
    };
    using enum CaptureTarget;
    // The choice moves only when the current source is marked false, and the two directions
    // differ. From YouTube it falls back to Zoom unless Zoom is also false, so unknown is enough.
    // From Zoom it moves to YouTube only when YouTube is true, so with {zoomMeeting: false} alone
    // it stays on Zoom.
    const QList<Case> cases{
        {"empty map", {}, youtubeTab, youtubeTab, true, true},
        {"YouTube gone, Zoom there", {{zoomMeeting, true}, {youtubeTab, false}}, youtubeTab, zoomMeeting, true, false},
        {"YouTube gone, Zoom unknown", {{youtubeTab, false}}, youtubeTab, zoomMeeting, true, false},
        {"Zoom gone, YouTube there", {{zoomMeeting, false}, {youtubeTab, true}}, zoomMeeting, youtubeTab, false, true},
        {"Zoom gone, YouTube unknown", {{zoomMeeting, false}}, zoomMeeting, zoomMeeting, false, true},
        {"both gone", {{zoomMeeting, false}, {youtubeTab, false}}, youtubeTab, youtubeTab, false, false},
        {"choice available", {{zoomMeeting, false}, {youtubeTab, true}}, youtubeTab, youtubeTab, false, true},
    };
    for (const Case& c : cases) {
        availability = c.map;
        // The choice is set before opening, because opening is the step that may move it.
        model->setMeetingTarget(c.before);
        MeetingSourcePopover* popover = openPopover();
        ASSERT_TRUE(popover && popover->isVisible()) << c.name;
        // Shows that the map came through the coordinator's availability callback, not just that
        // the segments look right.
        EXPECT_EQ(coordinator->state().meetingTargetAvailability, c.map) << c.name;
        EXPECT_EQ(model->meetingTarget(), c.after) << c.name;
        EXPECT_EQ(popover->segment(zoomMeeting)->isEnabled(), c.zoomEnabled) << c.name;
        EXPECT_EQ(popover->segment(youtubeTab)->isEnabled(), c.youtubeEnabled) << c.name;
        // Start stays enabled even with both sources gone: availability steers the choice here but
        // does not block a start.
        EXPECT_TRUE(popover->startButton()->isEnabled()) << c.name;
        // Closes the popover so that the next case's click is a fresh opening with a fresh
        // refresh.
        popover->cancelButton()->click();
    }

    // A disabled source cannot be picked; "Start" still starts the current choice.
    availability = {{zoomMeeting, false}, {youtubeTab, false}};
    model->setMeetingTarget(youtubeTab);
    MeetingSourcePopover* popover = openPopover();
    popover->segment(zoomMeeting)->click();
    // The click on the disabled Zoom segment is ignored and the choice stays on YouTube, which is
    // then the target handed to the start command.
    EXPECT_EQ(model->meetingTarget(), youtubeTab);
    popover->startButton()->click();
    EXPECT_FALSE(model->showMeetingStartConfirm());
    EXPECT_FALSE(popover->isVisible());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], youtubeTab);
    EXPECT_FALSE(model->meetingError());
}

// Follows an exception from the start command to the model's error text and on to the strip's
// banner. The button itself must catch it, since nothing else awaits the task in this test.
TEST_F(MeetingNotesControlsTest, AFailedStartBecomesTheMeetingError)
{
    struct Case
    {
        const char* name;
        MeetingCaptureError error;
        QString text;
        bool needsPermission;
    };
    // The permission case comes last on purpose: the error scheduler is not advanced between
    // cases, so its error and settings button are still showing when the code after the loop uses
    // them.
    const QList<Case> cases{
        {"no Zoom window", MeetingCaptureError::windowNotFound(CaptureTarget::zoomMeeting),
         "Zoom meeting window not found", false},
        {"no YouTube tab", MeetingCaptureError::windowNotFound(CaptureTarget::youtubeTab),
         "YouTube tab not found — open a YouTube video in its own window", false},
        {"stream failure", MeetingCaptureError::streamFailed("x"), "x", false},
        {"no permission", MeetingCaptureError::permissionDenied(),
         MeetingCaptureError::permissionDenied().description(), true},
    };
    for (const Case& c : cases) {
        // Has to be set before the click, because the start command reads it when it is called.
        startResult = c.error;
        openPopover()->startButton()->click();
        EXPECT_EQ(model->meetingError(), c.text) << c.name;
        EXPECT_EQ(model->meetingErrorNeedsPermission(), c.needsPermission) << c.name;
        EXPECT_EQ(strip->item(), MeetingNotesStatusStrip::Item::error) << c.name;
        ASSERT_TRUE(strip->banner()) << c.name;
        EXPECT_EQ(strip->banner()->role(), DarorBanner::Role::error) << c.name;
        // The settings button exists only for the permission error; for the other causes the
        // pointer is null. The conversion to bool compares presence instead of an address.
        EXPECT_EQ(bool(strip->openSettingsButton()), c.needsPermission) << c.name;
    }
    // An exception that is not a capture error falls back to its what() text.
    EXPECT_EQ(MeetingNotesButton::startFailureFor(std::runtime_error("boom")).text, "boom");

    // The permission error's button opens the screen-recording settings.
    ASSERT_TRUE(strip->openSettingsButton());
    EXPECT_EQ(strip->openSettingsButton()->text(), "Open Settings");
    strip->openSettingsButton()->click();
    EXPECT_EQ(permissions->settingsOpened, 1);
}

// Uses a second button on which setCommands is never called, so its start goes through the
// coordinator. The failure has to end up in the model: an exception that escaped the task would be
// rethrown by waitFor and fail the test.
TEST_F(MeetingNotesControlsTest, AStartThroughTheCoordinatorThatCannotCaptureReportsAnError)
{
    MeetingNotesButton real(coordinator.get(), model.get(), panel.get());
    publish(progressOf(NoteTakerState::idle()));
    QCoro::waitFor(real.startMeetingNotes());
    ASSERT_TRUE(model->meetingError());
    // Checks just that there is some text, as this fixture does not pin down which cause the
    // coordinator reports.
    EXPECT_FALSE(model->meetingError()->isEmpty());
    EXPECT_NE(coordinator->state().notesProgress.state.kind, NoteTakerState::Kind::recording);
}

// Ties each dialog button to the stop it sends: Finish now sends false, Discard recording sends
// true, and Continue recording sends nothing, so its expected list is empty.
TEST_F(MeetingNotesControlsTest, TheFinishDialogFinishesDiscardsOrContinues)
{
    struct Case
    {
        QString button;
        std::vector<bool> stops;
    };
    const QList<Case> cases{
        {"Finish now", {false}},
        {"Discard recording", {true}},
        {"Continue recording", {}},
    };
    for (const Case& c : cases) {
        stops.clear();
        // The dialog belongs to the recording state; after idle the same click would open the
        // popover instead.
        publish(progressOf(NoteTakerState::recording(), 30));
        button->click();
        QDialog* dialog = button->finishDialog();
        ASSERT_TRUE(dialog && dialog->isVisible()) << c.button.toStdString();
        // Proves the type before the unchecked static_cast on the next line relies on it.
        ASSERT_TRUE(qobject_cast<ConfirmationDialog*>(dialog));
        EXPECT_EQ(static_cast<ConfirmationDialog*>(dialog)->titleLabel()->text(), "Finish notes?");
        QStringList order;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            order << b->text();
        // Compares the whole list in order, so a missing, added or moved button fails here before
        // the clicks below look one up by label.
        EXPECT_EQ(order, QStringList({"Finish now", "Discard recording", "Continue recording"}));
        EXPECT_TRUE(dialogButton("Finish now")->isDefault());

        dialogButton(c.button)->click();
        EXPECT_FALSE(dialog->isVisible()) << c.button.toStdString();
        EXPECT_FALSE(model->showMeetingFinishConfirm()) << c.button.toStdString();
        EXPECT_EQ(stops, c.stops) << c.button.toStdString();
    }

    // A flag cleared elsewhere closes the dialog without stopping anything.
    stops.clear();
    // The recording state is still published, because the replaced stop command changes no state,
    // so one click is enough to open the dialog again.
    button->click();
    ASSERT_TRUE(button->finishDialog()->isVisible());
    model->setShowMeetingFinishConfirm(false);
    EXPECT_FALSE(button->finishDialog()->isVisible());
    EXPECT_TRUE(stops.empty());
}

// Fixes the order of precedence: a meeting error first, then the tab mismatch, the stall and last
// the summarizing row. The cases set several conditions at once to prove it; the error case also
// has processing, stall and mismatch true.
TEST_F(MeetingNotesControlsTest, TheStripShowsTheFirstItemThatApplies)
{
    using Item = MeetingNotesStatusStrip::Item;
    struct Case
    {
        const char* name;
        bool error;
        NoteTakerProgress progress;
        Item item;
        QString text;
    };
    const QString tab = QStringLiteral("YouTube tab no longer frontmost in the captured window");
    const QString stall = QStringLiteral("Capture stalled — un-minimize the Zoom window");
    const QList<Case> cases{
        {"nothing", false, progressOf(NoteTakerState::recording(), 5), Item::none, ""},
        {"error over everything", true, progressOf(NoteTakerState::processing(2, 3), 5, true, true), Item::error,
         "oops"},
        {"tab over stall", false, progressOf(NoteTakerState::recording(), 5, true, true), Item::tabMismatch, tab},
        {"stall over summarising", false, progressOf(NoteTakerState::processing(2, 3), 5, true), Item::stalled, stall},
        {"summarising", false, progressOf(NoteTakerState::processing(2, 3)), Item::summarizing, "Summarizing 2/3…"},
        {"merging", false, progressOf(NoteTakerState::processing(4, 4)), Item::summarizing, "Summarizing 4/4…"},
        {"done", false, progressOf(NoteTakerState::done()), Item::none, ""},
    };
    for (const Case& c : cases) {
        // Raised before the progress is published, so the strip has both in hand when its item is
        // read.
        if (c.error)
            model->showMeetingError(QStringLiteral("oops"), false);
        publish(c.progress);
        EXPECT_EQ(strip->item(), c.item) << c.name;
        EXPECT_EQ(strip->isHidden(), c.item == Item::none) << c.name;
        switch (c.item) {
        case Item::none:
            // An empty strip must be hidden and also have its height limited to zero, so it takes
            // no room in the panel's layout.
            EXPECT_EQ(strip->maximumHeight(), 0) << c.name;
            EXPECT_FALSE(strip->banner() || strip->summarizingLabel()) << c.name;
            break;
        case Item::summarizing:
            ASSERT_TRUE(strip->summarizingLabel()) << c.name;
            EXPECT_EQ(strip->summarizingLabel()->text(), c.text) << c.name;
            EXPECT_FALSE(strip->banner()) << c.name;
            break;
        // Covers the three items drawn as banners here: error, tab mismatch and stall. Only the
        // first uses the error role; the other two are warnings.
        default:
            ASSERT_TRUE(strip->banner()) << c.name;
            EXPECT_EQ(strip->banner()->messageLabel()->text(), c.text) << c.name;
            EXPECT_EQ(strip->banner()->role(),
                      c.item == Item::error ? DarorBanner::Role::error : DarorBanner::Role::warning)
                << c.name;
            EXPECT_FALSE(strip->openSettingsButton()) << c.name;
        }
        // Lets the error case's message expire. Without this it would outrank the item that the
        // following cases expect.
        errorClock->advance(6s);
    }

    // A failed capture the user has not finished yet shows its message; once finished, nothing.
    publish(progressOf(NoteTakerState::failed("The meeting window was closed."), 5), true, true);
    // The message shows because capturing is true. Further down the same failed kind is published
    // with capturing false, and the strip stays empty.
    EXPECT_EQ(strip->item(), Item::captureFailed);
    ASSERT_TRUE(strip->banner());
    EXPECT_EQ(strip->banner()->messageLabel()->text(), "The meeting window was closed.");
    EXPECT_EQ(strip->banner()->role(), DarorBanner::Role::error);
    model->showMeetingError(QStringLiteral("oops"), false);
    // The timed error also outranks the message of a failed capture.
    EXPECT_EQ(strip->item(), Item::error);
    errorClock->advance(6s);
    publish(progressOf(NoteTakerState::failed("no usable audio chunks"), 5), true, false);
    EXPECT_EQ(strip->item(), Item::none);

    // The stall warning returns once the error has cleared itself.
    publish(progressOf(NoteTakerState::recording(), 5, true));
    model->showMeetingError(QStringLiteral("oops"), false);
    EXPECT_EQ(strip->item(), Item::error);
    errorClock->advance(6s);
    // Nothing is published between raising the error and this check, so the strip must re-evaluate
    // when the model clears its error and find the stall still in the state.
    EXPECT_EQ(strip->item(), Item::stalled);
    EXPECT_EQ(strip->banner()->messageLabel()->text(), stall);
}

namespace {

// The chat panel's controls over a real coordinator whose capture backend is the scripted one and whose notes
// service is the local server.
class MeetingWindowClosedTest : public ::testing::Test
{
protected:
    // Everything the recording needs is in place before the coordinator is built: the window to
    // capture, the sound it will play and the server's answers. The ASSERT inside leaves SetUp
    // early if the WAV file cannot be loaded.
    void SetUp() override
    {
        // The string "zoom" here is the one the exclusion tests add to excludedBundleIDs; changing
        // one without the other would leave the window unaffected by the list.
        capture->windows = {CapturableWindowInfo{5, QStringLiteral("Weekly sync"), QStringLiteral("Zoom"),
                                                 QStringLiteral("zoom"), 1200, 800, QString()}};
        // A steady 330 Hz tone at amplitude 0.4, so the recording contains real sound and is not
        // taken for a silent window.
        dir.write("meeting.wav", TestAudio::wav(30, 16000, 1, [](double t) {
                      return 0.4 * std::sin(2 * std::numbers::pi * 330 * t);
                  }));
        ASSERT_TRUE(capture->loadWav(dir.file("meeting.wav")));
        // Answers the tests that expect notes; the test of failed finishes installs its own
        // handler over it.
        server.setHandler(meetingNotesService(QStringLiteral("## Weekly sync\n- Budget agreed")));

        AppCoordinatorOptions options = loopbackCoordinatorOptions(dir.path(), server.baseUrl().toString(), &clock);
        // The notes service is reached through the managed cloud route.
        options.environment = loopbackCloudEnvironment(dir, server);
        options.oneShotScheduler = ticks;
        options.meetingCaptureBackend = capture;
        options.audioEncoding = std::make_shared<FFmpegAudio>();
        coordinator = std::make_unique<AppCoordinator>(options);
        model = std::make_unique<ChatOverlayModel>(errorClock);
        panel = std::make_unique<QWidget>();
        // No commands are set on this button, so its starts and stops go to the coordinator and
        // from there to the note taker.
        button = new MeetingNotesButton(coordinator.get(), model.get(), panel.get());
        strip = new MeetingNotesStatusStrip(coordinator.get(), model.get(), panel.get());
        panel->show();
    }

    QPushButton* dialogButton(const QString& text) const
    {
        for (QPushButton* b : button->finishDialog()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // The same rule of reverse destruction applies as in the first fixture: what the coordinator
    // and widgets point to is declared before them.
    TempDir dir;
    FakeHttpServer server;
    FakeClock clock;
    // Shared with the coordinator, so a test can play sound, deliver frames or break the capture
    // after handing it over.
    std::shared_ptr<FakeMeetingCaptureBackend> capture = std::make_shared<FakeMeetingCaptureBackend>();
    // Drives the coordinator's one-shot timers, while errorClock drives the model's error timeout.
    // Keeping them apart lets a test expire an error without moving the recording along.
    std::shared_ptr<ManualScheduler> ticks = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualScheduler> errorClock = std::make_shared<ManualScheduler>();
    std::unique_ptr<AppCoordinator> coordinator;
    std::unique_ptr<ChatOverlayModel> model;
    std::unique_ptr<QWidget> panel;
    MeetingNotesButton* button = nullptr;
    MeetingNotesStatusStrip* strip = nullptr;
};

} // namespace

// A capture breaks after 30 seconds and the user finishes later. The test checks the panel in
// between, the two requests, the finished record and its stored copy.
TEST_F(MeetingWindowClosedTest, TheRecordedMinutesBecomeNotesWhenTheUserFinishes)
{
    QCoro::waitFor(button->startMeetingNotes());
    ASSERT_FALSE(model->meetingError()) << model->meetingError()->toStdString();
    ASSERT_EQ(button->symbolName(), "record.circle");
    // Sound and clock are moved separately, so both must advance by 30: the sound gives the chunk
    // its audio minutes and the clock gives the meeting its duration.
    capture->playAudio(30);
    clock.advanceSeconds(30);

    capture->fail(QStringLiteral("The meeting window was closed."));
    // Waits for the note taker alone. The panel reads the coordinator's state, so the
    // coordinator's scheduler is advanced by a second before the strip is examined.
    ASSERT_TRUE(waitUntil([&] { return coordinator->noteTaker().state().kind == NoteTakerState::Kind::failed; }));
    ticks->advance(1s);

    // The panel says what happened, and the meeting is still there to finish.
    ASSERT_TRUE(strip->banner());
    EXPECT_EQ(strip->banner()->messageLabel()->text(), "The meeting window was closed.");
    // Ten seconds is longer than the six after which a meeting error disappears, so this banner is
    // not a timed one.
    errorClock->advance(10s);
    ASSERT_TRUE(strip->banner()) << "the message stays while the meeting waits";
    EXPECT_EQ(button->symbolName(), "record.circle");
    EXPECT_EQ(button->toolTip(), "Finish meeting notes");
    // Nothing is sent while the broken recording waits; the requests begin when the user chooses
    // to finish.
    EXPECT_EQ(server.requestCount(), 0);

    button->click();
    ASSERT_TRUE(button->finishDialog() && button->finishDialog()->isVisible());
    EXPECT_FALSE(model->showMeetingStartConfirm());
    dialogButton("Finish now")->click();
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().completedMeeting.has_value(); }));

    const QList<FakeRequest> requests = server.requests();
    // One request for the single chunk and then one to merge, in that order, which the indexing
    // below depends on.
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject chunk = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(chunk.value("kind").toString(), "chunk");
    // 30 seconds of sound is 30 / 60 = 0.5 minutes.
    EXPECT_DOUBLE_EQ(chunk.value("audioMinutes").toDouble(), 0.5);
    EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object().value("kind").toString(), "merge");

    const MeetingRecord finished = *coordinator->state().completedMeeting;
    EXPECT_EQ(finished.status, MeetingRecord::Status::done);
    EXPECT_EQ(finished.finalNotes, "## Weekly sync\n- Budget agreed");
    EXPECT_EQ(finished.durationSeconds, 30);
    ASSERT_EQ(finished.chunkNotes.size(), 1);
    EXPECT_EQ(finished.chunkNotes[0].endSeconds, 30);
    // A new store on the same folder reads the record back, which proves it was written and not
    // just held in the state.
    EXPECT_EQ(MeetingNotesStore(dir.path()).get(finished.id), finished);
    EXPECT_EQ(coordinator->state().notesProgress.state, NoteTakerState::done());
    EXPECT_EQ(strip->item(), MeetingNotesStatusStrip::Item::none);
    EXPECT_EQ(button->symbolName(), "video");
}

// Zoom put on the excluded list while its window is recorded: the strip says the recording stopped, nothing the
// window plays from then on is kept, and finishing makes notes of what was recorded before.
TEST_F(MeetingWindowClosedTest, ExcludingTheRecordedApplicationStopsItsRecording)
{
    QCoro::waitFor(button->startMeetingNotes());
    ASSERT_EQ(button->symbolName(), "record.circle");
    // These 20 seconds precede the exclusion and are the part that must survive.
    capture->playAudio(20);
    clock.advanceSeconds(20);

    coordinator->settings().update([](AppSettings& settings) { settings.excludedBundleIDs.append("zoom"); });
    // Sound and a frame are delivered right after the settings change, before the test waits for
    // the failure. This catches material slipping in between the change and the moment the
    // recording is seen to have stopped.
    capture->playAudio(10);
    capture->deliverFrame(QImage(64, 48, QImage::Format_RGB32), 25);
    ASSERT_TRUE(waitUntil([&] { return coordinator->noteTaker().state().kind == NoteTakerState::Kind::failed; }));
    ticks->advance(1s);
    ASSERT_TRUE(strip->banner());
    EXPECT_EQ(strip->banner()->messageLabel()->text(),
              "Zoom is now on your excluded apps list, so Quillmere stopped recording it.");
    EXPECT_EQ(button->symbolName(), "record.circle");

    button->click();
    dialogButton("Finish now")->click();
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().completedMeeting.has_value(); }));
    const QList<FakeRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject chunk = QJsonDocument::fromJson(requests[0].body).object();
    // 20 / 60 is a third of a minute; had the 10 seconds played after the change been kept, it
    // would be 30 / 60 = 0.5.
    EXPECT_DOUBLE_EQ(chunk.value("audioMinutes").toDouble(), 20.0 / 60);
    QStringList partTypes;
    for (const QJsonValue part : chunk.value("parts").toArray())
        partTypes << part.toObject().value("type").toString();
    // The frame delivered above is the only one in this test, so any part other than audio would
    // mean it had been sent.
    EXPECT_EQ(partTypes, QStringList{"audio"}) << "a frame taken after the change went out";
    EXPECT_EQ(coordinator->state().completedMeeting->chunkNotes.size(), 1);
}

// A finish that leaves the meeting without notes says why in the strip, instead of the summarizing row just going
// away; the failed record stays as it was stored, chunk notes and all.
TEST_F(MeetingWindowClosedTest, AFinishWithoutNotesSaysWhyInTheStrip)
{
    struct Case
    {
        const char* name;
        // Seconds of the window's sound; none: the window never played a sound.
        double audioSeconds;
        // Empty means the handler gives its normal answer for that kind of request; a value
        // replaces it.
        std::optional<FakeResponse> chunkAnswer;
        std::optional<FakeResponse> mergeAnswer;
        QString banner;
        // Counts resends too. A refused chunk makes 1, as no merge follows without a usable chunk,
        // and a hung-up chunk makes 2. A refused merge makes 1 + 1 = 2, a hung-up merge 1 + 2 = 3,
        // and a silent window 0.
        int requests;
        // One flag per stored chunk note. A failed merge leaves its chunk marked as good, and a
        // silent window stores no chunk at all.
        QList<bool> chunkFailed;
    };
    const FakeResponse refused = FakeResponse::text("model overloaded", 500);
    const QString chunks = QStringLiteral("Meeting notes failed: no usable audio chunks — ");
    // A hang-up on a connection kept from an earlier answer (each case's first request has one) is sent once more, on
    // a new connection, which hangs up too.
    const QList<Case> cases{
        {"chunk refused", 30, refused, {}, chunks + "Notes backend error 500: model overloaded", 1, {true}},
        {"chunk hung up", 30, FakeResponse::hangUp(), {}, chunks + "Connection closed", 2, {true}},
        {"merge refused",
         30,
         {},
         refused,
         "Meeting notes failed: Notes backend error 500: model overloaded",
         2,
         {false}},
        {"merge hung up", 30, {}, FakeResponse::hangUp(), "Meeting notes failed: Connection closed", 3, {false}},
        {"silent window", 0, {}, {}, chunks + "nothing was heard from the meeting window", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([&c](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (!request.path.endsWith("notes/completions"))
                return std::nullopt;
            // The kind in the request body tells the two steps apart, as both go to the same path.
            if (QJsonDocument::fromJson(request.body).object().value("kind").toString() == "merge")
                return c.mergeAnswer.value_or(FakeResponse::json(notesAnswer("{\"notes\": \"- Budget agreed\"}")));
            return c.chunkAnswer.value_or(FakeResponse::json(notesAnswer("{}")));
        });
        // The server's count runs on through all cases, so each one measures the difference.
        const int before = server.requestCount();
        ASSERT_TRUE(capture->loadWav(dir.file("meeting.wav")));
        QCoro::waitFor(button->startMeetingNotes());
        ASSERT_EQ(button->symbolName(), "record.circle");
        capture->playAudio(c.audioSeconds);
        // Deliberately different from the 30 seconds of sound, so the duration of 72 checked below
        // can only have come from the clock.
        clock.advanceSeconds(72);
        ticks->advance(1s);

        button->click();
        ASSERT_TRUE(button->finishDialog() && button->finishDialog()->isVisible());
        dialogButton("Finish now")->click();
        // Waits for the error rather than for a completed meeting, which stays empty in all of
        // these cases.
        ASSERT_TRUE(waitUntil([&] { return model->meetingError().has_value(); }));

        EXPECT_EQ(strip->item(), MeetingNotesStatusStrip::Item::error);
        ASSERT_TRUE(strip->banner());
        EXPECT_EQ(strip->banner()->role(), DarorBanner::Role::error);
        EXPECT_EQ(strip->banner()->messageLabel()->text().toStdString(), c.banner.toStdString());
        EXPECT_EQ(server.requestCount() - before, c.requests);
        EXPECT_FALSE(coordinator->state().completedMeeting);
        // The button is back to its idle symbol: this meeting has been finished, even though it
        // failed, and the next case can start a new one.
        EXPECT_EQ(button->symbolName(), "video");

        // The record is kept as the note taker left it.
        ASSERT_TRUE(coordinator->noteTaker().record());
        const std::optional<MeetingRecord> stored =
            MeetingNotesStore(dir.path()).get(coordinator->noteTaker().record()->id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, MeetingRecord::Status::failed);
        // Holds even where the chunk succeeded: notes of single chunks are not promoted to final
        // notes when the merge fails.
        EXPECT_FALSE(stored->finalNotes);
        EXPECT_EQ(stored->durationSeconds, 72);
        QList<bool> failed;
        for (const ChunkNote& note : stored->chunkNotes)
            failed << note.failed;
        EXPECT_EQ(failed, c.chunkFailed);

        // Like every meeting error, it goes after a while.
        errorClock->advance(6s);
        EXPECT_EQ(strip->item(), MeetingNotesStatusStrip::Item::none);
    }
}

// Zoom is on the excluded list: the popover says why its window cannot be recorded and offers no start, and a start
// that comes another way records nothing and sends nothing.
TEST_F(MeetingWindowClosedTest, AnExcludedMeetingApplicationIsNeitherOfferedNorRecorded)
{
    const QString why = QStringLiteral("Zoom is on your excluded apps list, so Quillmere never records it.");
    coordinator->settings().update([](AppSettings& settings) { settings.excludedBundleIDs.append("zoom"); });
    // The popover opens only if the notes service counts as available, and this fixture has no
    // publish helper, so the flag is set and announced directly.
    coordinator->state().notesBackendAvailable = true;
    coordinator->state().announce();
    button->click();
    MeetingSourcePopover* popover = button->popover();
    ASSERT_TRUE(popover && popover->isVisible());
    // The reason may arrive after the popover is already on screen, so the text is awaited instead
    // of read once.
    ASSERT_TRUE(waitUntil([&] { return popover->questionLabel()->text() == why; }))
        << popover->questionLabel()->text().toStdString();
    EXPECT_TRUE(popover->segment(CaptureTarget::zoomMeeting)->isChecked());
    // Exclusion is treated differently from an unavailable window: the source can still be chosen
    // and shows the reason, while Start is what gets disabled.
    EXPECT_TRUE(popover->segment(CaptureTarget::zoomMeeting)->isEnabled());
    EXPECT_FALSE(popover->startButton()->isEnabled());
    popover->cancelButton()->click();

    // Goes round the popover and its disabled Start, so the refusal has to come from the start
    // itself, with the same wording.
    QCoro::waitFor(button->startMeetingNotes());
    ASSERT_TRUE(model->meetingError());
    EXPECT_EQ(*model->meetingError(), why);
    EXPECT_EQ(capture->startCount, 0);
    EXPECT_NE(coordinator->noteTaker().state().kind, NoteTakerState::Kind::recording);
    EXPECT_EQ(button->symbolName(), "video");
    // Sound played by a window that is not being captured must cause no request and leave no
    // record in the store.
    capture->playAudio(15);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(MeetingNotesStore(dir.path()).list().isEmpty());

    // Off the list again, the same window is offered and recorded.
    coordinator->settings().update([](AppSettings& settings) { settings.excludedBundleIDs.removeAll("zoom"); });
    // Lets the error from the refused start expire before the popover is opened again.
    errorClock->advance(10s);
    button->click();
    ASSERT_TRUE(popover->isVisible());
    // Start becomes enabled again after the list is re-read, which need not be finished when the
    // popover appears.
    ASSERT_TRUE(waitUntil([&] { return popover->startButton()->isEnabled(); }));
    EXPECT_EQ(popover->questionLabel()->text(), "Record this Zoom window and take notes?");
    popover->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return capture->running(); }));
    // Ends the capture that the click started, so no recording is still running when the fixture
    // is torn down.
    QCoro::waitFor(coordinator->stopMeetingNotes(true));
}

// The popover and the finish dialog are windows of their own; both take the chat panel's theme. In either theme
// every text of the popover is readable, and a source that cannot be chosen is dimmed yet legible.
TEST_F(MeetingNotesControlsTest, ThePopoverAndTheFinishDialogDrawInThePanelsTheme)
{
    using enum CaptureTarget;
    // Both themes run on the same panel, button and popover, so the second pass also proves that
    // windows which already exist take on a changed theme.
    for (ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        const Appearance appearance = *ThemePreferences::appearance(theme);
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        Theme::apply(panel.get(), theme);
        availability = {{zoomMeeting, true}, {youtubeTab, false}};
        model->setMeetingTarget(zoomMeeting);
        MeetingSourcePopover* popover = openPopover();
        ASSERT_TRUE(popover && popover->isVisible());
        // Lets pending events for the new palette and style be handled before colours are read.
        QCoreApplication::processEvents();
        const QColor background = popover->palette().color(QPalette::Window);
        EXPECT_EQ(background, ZezerEzudu::background().resolve(appearance));
        for (const QLabel* label : popover->findChildren<QLabel*>()) {
            // Skips text that is not on screen, such as the YouTube notice while Zoom is the
            // chosen source.
            if (!label->isVisible())
                continue;
            // 4.5:1 is the WCAG AA minimum for text of normal size.
            EXPECT_GE(Contrast::ofWidget(label), 4.5) << label->text().toStdString();
        }
        // The unchecked casts rely on the segments being SegmentButton objects; the colours needed
        // below are read through that type.
        const auto* enabled = static_cast<SegmentButton*>(popover->segment(zoomMeeting));
        const auto* disabled = static_cast<SegmentButton*>(popover->segment(youtubeTab));
        ASSERT_FALSE(disabled->isEnabled());
        ASSERT_TRUE(enabled->isChecked());
        // The chosen segment's fill is first laid over the popover's background, so the ratio is
        // taken against the colour actually seen even if the fill is translucent.
        EXPECT_GE(Contrast::ratio(enabled->textColor(), Contrast::over(enabled->fillColor(), background)), 4.5);
        EXPECT_GE(Contrast::ratio(disabled->textColor(), background), 3.0);
        // Together the two bounds keep the disabled text between 3.0 and 4.5: legible, but visibly
        // weaker than text that can be used.
        EXPECT_LT(Contrast::ratio(disabled->textColor(), background), 4.5);
        // "Start" on the accent: its text reads at 4.5:1 in either theme.
        const QColor accent = Theme::accentFill(AccentChoice::coral, appearance);
        const QColor startText = Theme::textOn(accent);
        EXPECT_TRUE(
            popover->startButton()->styleSheet().contains(QStringLiteral("background-color: ") + accent.name()));
        // "color: " also occurs inside "background-color: ", but that could match here only if
        // text and accent were the same colour, which the contrast check below rules out.
        EXPECT_TRUE(popover->startButton()->styleSheet().contains(QStringLiteral("color: ") + startText.name()));
        EXPECT_GE(Contrast::ratio(startText, accent), 4.5);
        // The popover is closed before a recording is published, so the next click opens the
        // finish dialog from a clean state.
        popover->cancelButton()->click();

        publish(progressOf(NoteTakerState::recording(), 12));
        button->click();
        auto* dialog = qobject_cast<ConfirmationDialog*>(button->finishDialog());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->palette().color(QPalette::Window), ZezerEzudu::background().resolve(appearance));
        EXPECT_TRUE(Theme::isDestructive(dialogButton(QStringLiteral("Discard recording"))));
        // Continue closes the dialog without a stop, which leaves the button ready for the next
        // theme and the list of stops empty.
        dialogButton(QStringLiteral("Continue recording"))->click();
        EXPECT_TRUE(stops.empty());
    }
}
