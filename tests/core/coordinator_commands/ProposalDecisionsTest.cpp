/*
 * Checks what becomes of a write the assistant proposes. handleWrite() either queues it as a
 * pending proposal or runs it at once, depending on the confirmation setting of its class, and a
 * queued one is then settled by confirming, rejecting or always allowing it by id. The outcome is
 * read from state the fixture shares between the commands: the proposal store, chat history,
 * observations, settings and the .ics files on disk. Calendar and reminder writes also need access
 * granted beforehand, otherwise they fail with a note.
 */
#include "CommandsFixture.h"

#include <QDirIterator>

#include "support/QtPrinters.h"

namespace {

// Fixed and in UTC, so the due text "2025-03-10 09:00" expected below stays the same in each time
// zone.
const QDateTime kStart(QDate(2025, 3, 10), QTime(9, 0), QTimeZone::utc());

class ProposalDecisionsTest : public CommandsFixture
{
protected:
    // ASSERT_TRUE in a helper returns from the helper only: a refused grant marks the test failed,
    // but its body still runs on.
    void grant(CalendarEntity entity) { ASSERT_TRUE(wait(calendar.requestAccess(entity))); }

    // .ics files written anywhere under the calendar folder.
    int icsFiles() const
    {
        int n = 0;
        // Subfolders must be searched as well. When the calendar folder does not exist the
        // iterator yields nothing, so the count is 0.
        QDirIterator it(dir.file("calendars"), {"*.ics"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }
};

TEST_F(ProposalDecisionsTest, WithNothingAllowedEveryWriteIsQueuedWithANote)
{
    wait(decisions.handleWrite(eventProposal("e1", "Dentist", kStart)));
    wait(decisions.handleWrite(reminderProposal("r1", "Milk")));
    wait(decisions.handleWrite(settingsProposal("s1", "mode", JSONValue::string("focus"))));

    EXPECT_EQ(proposals.pendingProposals().size(), 3);
    EXPECT_EQ(chatTexts(), (QStringList{
                               "Queued for your confirmation: Add Dentist — confirm it in the banner above.",
                               "Queued for your confirmation: Remind: Milk — confirm it in the banner above.",
                               "Queued for your confirmation: Set mode — confirm it in the banner above.",
                           }));
    EXPECT_EQ(icsFiles(), 0);
    EXPECT_TRUE(observations.observations().isEmpty()) << "proposal notes stay in the chat only";
    // Guards the dereference in the loop: without an active session the test stops here.
    ASSERT_TRUE(sessions.activeSession());
    for (const ChatMessage& note : history.messages()) {
        EXPECT_EQ(note.role, ChatMessage::Role::assistant);
        EXPECT_EQ(note.sessionID, sessions.activeSession()->id);
    }
}

TEST_F(ProposalDecisionsTest, AllowAlwaysRunsLaterProposalsOfThatClassAtOnceButNeverTheKeysThatAlwaysWait)
{
    // Access comes first because always allowing a proposal also carries out its write.
    grant(CalendarEntity::reminders);
    wait(decisions.handleWrite(reminderProposal("r1", "Milk")));
    wait(decisions.allowAlwaysProposal("r1"));
    // The stored value answers "ask first?", so false means that later reminder writes run without
    // a card.
    EXPECT_EQ(settings.settings().actionConfirmations.at("reminder_write"), false);
    EXPECT_TRUE(proposals.pendingProposals().isEmpty());
    EXPECT_EQ(lastChatText(), "Added reminder 'Milk'.");

    // Counted beforehand to show that the direct run adds exactly one note, the result, with no
    // "Queued" note before it.
    const qsizetype notesBefore = history.messages().size();
    wait(decisions.handleWrite(reminderProposal("r2", "Eggs", kStart)));
    EXPECT_TRUE(proposals.pendingProposals().isEmpty()) << "no card";
    EXPECT_FALSE(proposals.proposal("r2")) << "a write run at once never enters the store";
    EXPECT_EQ(history.messages().size(), notesBefore + 1);
    EXPECT_EQ(lastChatText(), "Added reminder 'Eggs' due 2025-03-10 09:00.");

    // Events were not allowed: still asked.
    wait(decisions.handleWrite(eventProposal("e1", "Dentist", kStart)));
    EXPECT_EQ(proposals.pendingProposals().size(), 1);

    // Settings allowed always: an ordinary key runs, the always-confirm keys and unknown keys do not.
    settings.update([](AppSettings& s) { s.actionConfirmations["settings_change"] = false; });
    wait(decisions.handleWrite(settingsProposal("s1", "mode", JSONValue::string("focus"))));
    EXPECT_EQ(settings.settings().mode, CoachMode::focus);
    EXPECT_EQ(lastChatText(), "Changed setting: mode → Focus.");
    for (const char* key : {"cloudSyncEnabled", "excludedBundleIDs", "appDataSources"}) {
        // The value's type follows the key: a boolean for cloudSyncEnabled, an empty list for the
        // other two.
        const JSONValue value =
            QLatin1String(key) == QLatin1String("cloudSyncEnabled") ? JSONValue::boolean(true) : JSONValue::array({});
        wait(decisions.handleWrite(settingsProposal(QStringLiteral("k-") + key, key, value)));
        EXPECT_TRUE(proposals.proposal(QStringLiteral("k-") + key)) << key << " waits for the user";
    }
    // The queued proposal has changed nothing yet, although settings_change no longer asks.
    EXPECT_FALSE(settings.settings().cloudSyncEnabled);
    // An unknown key is refused outright: it gets a chat note and an observation tagged "write",
    // but no proposal that could be confirmed later.
    wait(decisions.handleWrite(settingsProposal("bad", "fontSize", JSONValue::number(3))));
    EXPECT_EQ(lastChatText(), "I can't change that setting: 'fontSize' is not a setting the assistant may change");
    EXPECT_FALSE(proposals.proposal("bad"));
    ASSERT_TRUE(lastObservation());
    EXPECT_EQ(lastObservation()->tags, QStringList{"write"});
}

TEST_F(ProposalDecisionsTest, AllowAlwaysOnAForgetConfirmsItButTheNextForgetStillWaits)
{
    memory.addNote("likes tea", MemoryCategory::preferences, MemoryKind::fact, MemorySource::explicitUser, 0.9, false,
                   std::nullopt, clock.now());
    memory.addNote("plays chess", MemoryCategory::preferences, MemoryKind::fact, MemorySource::explicitUser, 0.9, false,
                   std::nullopt, clock.now());
    const QList<MemoryNote> held = memory.allNotes(false);
    // Looks a note up by its exact text and returns its shortened id, which is how a forget names
    // its target. It returns an empty string when no text matches.
    const auto idOf = [&](const QString& text) {
        for (const MemoryNote& n : held)
            if (n.text == text)
                return IDPrefix::shortId(n.id);
        return QString();
    };
    ProposedForget tea{ProposedForget::Target::note, idOf("likes tea"), {}, {}, {}, {}, {}, {}};
    wait(decisions.handleWrite(forgetProposal("f1", tea)));
    wait(decisions.allowAlwaysProposal("f1"));
    EXPECT_EQ(settings.settings().actionConfirmations.at("memory_forget"), false);
    EXPECT_EQ(lastChatText(), "Forgot the note \"likes tea\".");

    // The id is looked up in the list taken before the first forget. That still works, since only
    // the other note has been deleted since.
    ProposedForget chess{ProposedForget::Target::note, idOf("plays chess"), {}, {}, {}, {}, {}, {}};
    wait(decisions.handleWrite(forgetProposal("f2", chess)));
    // memory_forget is already false here, yet the proposal is stored and left unsettled: the
    // setting does not let a forget skip its card.
    ASSERT_TRUE(proposals.proposal("f2"));
    EXPECT_FALSE(proposals.proposal("f2")->isSettled());
    EXPECT_EQ(proposals.proposal("f2")->name, "Delete the memory note \"plays chess\"");
    // Two notes minus the confirmed forget leaves one, the chess note that still waits.
    EXPECT_EQ(memory.allNotes(false).size(), 1);
}

TEST_F(ProposalDecisionsTest, ConfirmingTwiceWritesOnceWithOneNote)
{
    grant(CalendarEntity::events);
    wait(decisions.handleWrite(eventProposal("e1", "Dentist", kStart)));
    wait(decisions.confirmProposal("e1"));
    // The second confirm finds e1 already settled, so it adds neither a file nor a note.
    wait(decisions.confirmProposal("e1"));

    EXPECT_EQ(icsFiles(), 1);
    EXPECT_EQ(chatTexts().filter("Added 'Dentist'").size(), 1);
    EXPECT_TRUE(proposals.pendingProposals().isEmpty());
}

TEST_F(ProposalDecisionsTest, RulesAreConfirmedThroughTheRuleStoreAndRejectionsAreNoted)
{
    RuleProposal rule = proposalOf(RuleProposal::Kind::rule, "r1", "Evening focus");
    rule.thresholdMinutes = 20;
    // A rule proposal enters the store through the action runner, not through handleWrite(), but
    // is confirmed by the same call.
    wait(actions.apply({DarorAction::proposeRule(rule)}));
    // Taken after the proposal is queued, so the one extra rule can only come from confirming it.
    const int rulesBefore = int(rules.rules().size());
    wait(decisions.confirmProposal("r1"));
    wait(decisions.confirmProposal("r1"));
    EXPECT_EQ(rules.rules().size(), rulesBefore + 1);
    EXPECT_EQ(chatTexts().filter("Rule is now active: Evening focus.").size(), 1);

    wait(decisions.handleWrite(reminderProposal("r2", "Milk")));
    // Reset so that the count of 1 below belongs to the rejection alone.
    refreshes = 0;
    wait(decisions.rejectProposal("r2"));
    EXPECT_EQ(lastChatText(), "Dismissed the pending proposal: Remind: Milk.");
    EXPECT_TRUE(proposals.proposal("r2")->isSettled());
    EXPECT_EQ(refreshes, 1);

    const qsizetype before = history.messages().size();
    wait(decisions.rejectProposal("nope"));
    wait(decisions.confirmProposal("nope"));
    wait(decisions.allowAlwaysProposal("nope"));
    EXPECT_EQ(history.messages().size(), before) << "unknown ids are silent";
}

TEST_F(ProposalDecisionsTest, AFailedWriteIsNeverSilent)
{
    // Run at once: the note says why.
    settings.update([](AppSettings& s) { s.actionConfirmations["calendar_write"] = false; });
    grantCalendar = false;
    // The fake answers from grantCalendar, so this request leaves event access denied before the
    // write is tried.
    wait(calendar.requestAccess(CalendarEntity::events));
    wait(decisions.handleWrite(eventProposal("e1", "Dentist", kStart)));
    EXPECT_EQ(lastChatText(), "That didn't work: Calendar access is not granted");
    // A direct run that fails leaves no proposal behind, so there is no card from which to try it
    // again.
    EXPECT_FALSE(proposals.proposal("e1"));

    // Confirmed from the card: the same note, and the card stays so Confirm can be pressed again.
    settings.update([](AppSettings& s) { s.actionConfirmations.clear(); });
    wait(decisions.handleWrite(reminderProposal("r1", "Milk")));
    // Reminder access was not requested in this test, so the confirmed write fails for lack of
    // permission.
    wait(decisions.confirmProposal("r1"));
    EXPECT_EQ(lastChatText(), "That didn't work: Reminders access is not granted");
    ASSERT_TRUE(lastObservation());
    EXPECT_EQ(lastObservation()->summary, "That didn't work: Reminders access is not granted");
    EXPECT_EQ(lastObservation()->tags, QStringList{"write"});
    // Failure must not settle the proposal. If it did, a second Confirm would be ignored, as it is
    // for one already carried out.
    EXPECT_FALSE(proposals.proposal("r1")->isSettled());
    EXPECT_EQ(icsFiles(), 0);
}

} // namespace
