/*
 * Runs whole chat turns against an AppCoordinator built on a scripted model server, an injected
 * clock and a temporary folder. turn() puts an action block into nextReply, submits a message and
 * pumps events until the activity callback sets finished; the server handler reads nextReply when
 * the request comes in. The tests then compare what the coordinator publishes in its state, says
 * in chat, records as observations and leaves on disk as .ics files. Settings and access that a
 * write depends on are put in place before the turn, and queued proposals are carried out by
 * confirmProposal(). The two meeting tests call the coordinator directly, without a turn.
 */
#include "core/coordinator/CoordinatorFixture.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QTimer>

#include "chat/ProposalManager.h"
#include "coordinator/OneShotScheduler.h"
#include "integrations/CalendarService.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/SessionBoundary.h"
#include "models/IDPrefix.h"
#include "platform/VdirCalendarProvider.h"
#include "storage/SettingsStore.h"
#include "support/FakeMeetingCaptureBackend.h"
#include "support/QtPrinters.h"
#include "util/Dates.h"

using namespace CoordinatorTest;

namespace {

// Whole chat turns through the coordinator: the model's reply carries an action block, the coordinator applies
// it, and the proposal card's commands carry it out.
class TurnWritesTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Only a chat completion that names test-model and asks for no response_format gets the
        // scripted reply, so other model calls made around a turn don't receive the action block
        // by mistake.
        server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (request.path.endsWith("chat/completions") && request.body.contains("test-model") &&
                !request.body.contains("response_format"))
                return modelReply(nextReply);
            return std::nullopt;
        });
        // The access callback answers true for whichever entity is asked about. The empty process
        // environment and the UTC zone keep the machine's own variables and time zone out of the
        // results.
        calendarProvider = std::make_shared<VdirCalendarProvider>(
            dir.path(), QProcessEnvironment(), [](CalendarEntity) -> QCoro::Task<bool> { co_return true; },
            QTimeZone::utc());
        AppCoordinatorOptions options;
        options.directory = dir.path();
        options.frontmostProvider = frontmost;
        options.permissions = permissions;
        options.calendarProvider = calendarProvider;
        // The coordinator gets a pointer to the fixture's clock, not a copy of its time, so a test
        // that advances the clock afterwards moves the coordinator's time too.
        options.clock = &clock;
        options.scheduler = scheduler;
        options.environment = environment;
        options.secretStore = secrets;
        options.formatting = std::make_shared<FixedFormatting>();
        options.defaultProviderBaseURL = server.baseUrl().toString();
        options.bundledMemesDirectory = std::optional<QString>();
        options.meetingCaptureBackend = captureBackend;
        coordinator = std::make_unique<AppCoordinator>(options);
        run(coordinator->startUp());
        // Installed after start-up has run to its end, so activity during start-up cannot touch
        // finished.
        coordinator->chat().onActivityChange = [this](bool busy, bool) { finished = !busy; };
    }

    // Sends a message whose reply ends with these actions, and waits for the whole turn, after-turn work included.
    void turn(const QString& actionsJson)
    {
        // actionsJson is one object or several separated by commas, without the surrounding
        // brackets, which are added here.
        nextReply = "On it.\n```daror-actions\n{\"actions\": [" + actionsJson + "]}\n```";
        // Has to be reset before submitting: an earlier turn leaves it true, and the loop below
        // would then end at once.
        finished = false;
        coordinator->chat().submit("please");
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        guard.start(10000);
        // Events are handled in slices of at most 50 ms, so both the flag and the ten-second guard
        // are looked at again between slices.
        while (!finished && guard.isActive())
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        // A failed assertion returns from turn() only; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(finished) << "the turn never finished";
    }

    QString lastChatText() const { return coordinator->chat().messages().last().text; }
    QStringList lastTags() const { return coordinator->observations().observations().last().tags; }

    // Counts events and reminders alike, in every calendar below the folder. A folder that doesn't
    // exist yet gives 0.
    int icsFiles() const
    {
        int n = 0;
        QDirIterator it(dir.file("calendars"), {"*.ics"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }

    QString nextReply;
    bool finished = false;
    std::shared_ptr<VdirCalendarProvider> calendarProvider;
    // Shared with the coordinator, so a test can change its windows and read its counters while
    // the coordinator uses it.
    std::shared_ptr<FakeMeetingCaptureBackend> captureBackend = std::make_shared<FakeMeetingCaptureBackend>();
};

// Mended: chat messages (and the proposals and the prompt's date of a turn) took the wall clock while the sessions
// took the injected one, so under a test clock the chat and the day it belongs to disagreed.
TEST_F(TurnWritesTest, ATurnIsDatedByTheInjectedClockLikeItsSession)
{
    // Moves the time an hour past start-up, so a timestamp kept from then would differ from
    // clock.now() below.
    clock.advanceSeconds(3600);
    turn(R"({"type": "propose_rule", "proposalId": "doom", "rule": {"name": "No doomscrolling",
             "thresholdMinutes": 30}})");

    const QString sessionDay = coordinator->sessions().activeSession()->dayKey;
    EXPECT_EQ(sessionDay, SessionBoundary::dayKey(clock.now()));
    const QList<ChatMessage> messages = coordinator->history().messages();
    // At least the user's message and the reply; without this the loop below could pass on an
    // empty list.
    ASSERT_GE(messages.size(), 2);
    for (const ChatMessage& message : messages) {
        EXPECT_EQ(message.timestamp, clock.now()) << message.text.toStdString();
        EXPECT_EQ(SessionBoundary::dayKey(message.timestamp), sessionDay);
    }
    ASSERT_EQ(coordinator->proposals().proposals().size(), 1);
    EXPECT_EQ(coordinator->proposals().proposals().first().createdAt, clock.now());
    bool dated = false;
    // The server's requests may include ones that carry no date, so one match among them is
    // enough.
    for (const FakeRequest& request : server.requests())
        dated = dated || request.body.contains("Current date and time: " + Dates::toStore(clock.now()).toUtf8());
    EXPECT_TRUE(dated) << "the model is told the injected time";
}

TEST_F(TurnWritesTest, AProposedEventIsShownThenWrittenWhenConfirmed)
{
    run(coordinator->requestCalendarAccess());
    turn(R"({"type": "propose_calendar_event", "proposalId": "dentist", "title": "Dentist",
             "start": "2025-03-15T09:00:00Z"})");

    ASSERT_EQ(coordinator->state().pendingProposals.size(), 1) << "the card is published";
    EXPECT_EQ(coordinator->state().pendingProposals.first().proposalId, "dentist");
    EXPECT_TRUE(lastChatText().startsWith("Queued for your confirmation: ")) << lastChatText().toStdString();
    // Queuing writes nothing: the file may appear only after the confirmation.
    EXPECT_EQ(icsFiles(), 0);

    run(coordinator->confirmProposal("dentist"));
    // The second confirmation finds the proposal already carried out, so it must add neither a
    // second file nor a second note.
    run(coordinator->confirmProposal("dentist"));
    EXPECT_EQ(icsFiles(), 1);
    EXPECT_TRUE(coordinator->state().pendingProposals.isEmpty());
    EXPECT_EQ(lastChatText(), "Added 'Dentist' to your calendar for 2025-03-15 09:00.");
    int added = 0;
    // Looks through the whole chat, since the last message alone would not reveal a repeated note.
    // The earlier "Queued for" message doesn't match the prefix.
    for (const ChatMessage& message : coordinator->chat().messages())
        added += message.text.startsWith("Added") ? 1 : 0;
    EXPECT_EQ(added, 1) << "confirming twice notes once";
    EXPECT_EQ(lastTags(), (QStringList{"write", "calendarEvent"}));
}

TEST_F(TurnWritesTest, AnAlwaysAllowedReminderIsWrittenWithinTheTurn)
{
    run(coordinator->requestRemindersAccess());
    // False means that this kind of write asks for no confirmation. It has to be set before the
    // turn, as the proposal is carried out inside it and no confirmProposal() call follows.
    run(coordinator->updateSettings([](AppSettings& s) { s.actionConfirmations["reminder_write"] = false; }));
    turn(R"({"type": "propose_reminder", "proposalId": "milk", "title": "Buy milk"})");

    EXPECT_TRUE(coordinator->state().pendingProposals.isEmpty());
    EXPECT_EQ(icsFiles(), 1);
    EXPECT_EQ(lastChatText(), "Added reminder 'Buy milk'.");
    EXPECT_EQ(lastTags(), (QStringList{"write", "reminder"}));
}

TEST_F(TurnWritesTest, AMascotChangeIsAppliedFirstAndNotedInTheFirstPerson)
{
    run(coordinator->updateSettings([](AppSettings& s) { s.actionConfirmations["settings_change"] = false; }));
    // Two actions in one block, and both must take effect: the context shows up as the one active
    // context, while the settings change supplies the last chat note and the last observation.
    turn(R"({"type": "add_context", "text": "on the bus", "minutes": 30},
            {"type": "update_settings", "proposalId": "m", "key": "mascot", "value": "axolotl"})");

    EXPECT_EQ(coordinator->settings().settings().mascot, "axolotl");
    EXPECT_EQ(coordinator->state().settingsSnapshot.mascot, "axolotl") << "published by the turn's refresh";
    // The note names the form before and after the change, so the old value must be taken before
    // the setting is overwritten.
    EXPECT_TRUE(lastChatText().startsWith("My desktop form changed: I was a mouse, now I'm an axolotl."));
    EXPECT_EQ(lastTags(), (QStringList{"write", "settingsChange"}));
    EXPECT_EQ(coordinator->state().activeContexts.size(), 1);
}

TEST_F(TurnWritesTest, AForgetIsCheckedQueuedAndCarriedOutOnConfirmation)
{
    // Added straight to the store, because the action below needs the id the note was given.
    coordinator->memory().addNote("likes tea", MemoryCategory::preferences, MemoryKind::preference,
                                  MemorySource::explicitUser, 0.9, false, std::nullopt, clock.now());
    const QString shortId = IDPrefix::shortId(coordinator->memory().allNotes(false).first().id);
    // The raw string is closed and reopened around the short id. The card's name then shows the
    // note's text, which proves that the id was resolved before queuing.
    turn(R"({"type": "forget_memory", "proposalId": "f", "target": "note", "id": ")" + shortId + R"("})");

    ASSERT_EQ(coordinator->state().pendingProposals.size(), 1);
    EXPECT_EQ(coordinator->state().pendingProposals.first().name, "Delete the memory note \"likes tea\"");
    run(coordinator->confirmProposal("f"));
    EXPECT_TRUE(coordinator->memory().allNotes(false).isEmpty());
    EXPECT_EQ(lastChatText(), "Forgot the note \"likes tea\".");
    EXPECT_EQ(lastTags(), (QStringList{"write", "forgetMemory"}));
}

TEST_F(TurnWritesTest, StoppingMeetingNotesWithNothingRecordingRefreshesProgressAndListOnly)
{
    MeetingRecord older;
    older.id = QUuid::createUuid();
    older.startedAt = clock.now().addSecs(-7200);
    older.status = MeetingRecord::Status::done;
    // The copy needs an id of its own to count as a second record. The older one is saved first,
    // so finding the newer one first shows sorting by start time, not by order of saving.
    MeetingRecord newer = older;
    newer.id = QUuid::createUuid();
    newer.startedAt = clock.now().addSecs(-3600);
    coordinator->meetings().save(older);
    coordinator->meetings().save(newer);
    // Set beforehand so that a stop which replaced or cleared it would be noticed.
    coordinator->state().completedMeeting = older;

    run(coordinator->stopMeetingNotes(false));
    ASSERT_EQ(coordinator->state().meetingRecords.size(), 2);
    EXPECT_EQ(coordinator->state().meetingRecords.first().id, newer.id) << "newest first";
    EXPECT_EQ(coordinator->state().notesProgress.state, NoteTakerState::idle());
    EXPECT_EQ(coordinator->state().notesProgress.elapsedSeconds, 0);
    ASSERT_TRUE(coordinator->state().completedMeeting) << "no capture was running: nothing new to show";
    EXPECT_EQ(coordinator->state().completedMeeting->id, older.id);

    coordinator->dismissCompletedMeeting();
    EXPECT_FALSE(coordinator->state().completedMeeting);
}

TEST_F(TurnWritesTest, MeetingNotesRecordThroughTheCoordinatorsCaptureBackend)
{
    CapturableWindowInfo zoom;
    zoom.windowID = 7;
    zoom.title = QStringLiteral("Zoom Meeting");
    zoom.appName = QStringLiteral("zoom");
    zoom.bundleIdentifier = QStringLiteral("zoom");
    zoom.width = 1280;
    zoom.height = 720;
    // Only a Zoom window is on offer, so the refresh must report zoomMeeting as available and
    // still list youtubeTab, as false.
    captureBackend->windows = {zoom};

    run(coordinator->refreshMeetingTargetAvailability());
    EXPECT_EQ(coordinator->state().meetingTargetAvailability,
              (std::map<CaptureTarget, bool>{{CaptureTarget::zoomMeeting, true}, {CaptureTarget::youtubeTab, false}}));

    run(coordinator->startMeetingNotes(CaptureTarget::zoomMeeting));
    EXPECT_EQ(captureBackend->startCount, 1);
    // The id 7 given to the window above shows that the capture was started on that very window.
    EXPECT_EQ(captureBackend->streamedWindow, 7u);
    EXPECT_EQ(coordinator->state().notesProgress.state, NoteTakerState::recording());

    run(coordinator->stopMeetingNotes(true));
    EXPECT_EQ(captureBackend->stopCount, 1);
    EXPECT_FALSE(captureBackend->running());
}

} // namespace
