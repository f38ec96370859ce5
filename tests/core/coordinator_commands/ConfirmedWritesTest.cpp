/*
 * Runs proposals through ConfirmedWrites and checks what they leave behind, above all the note
 * that goes both to the chat and to the observations. One test follows a calendar event from
 * proposal to provider, another collects the errors of writes that must be refused, and the
 * remaining two pin down wording. Refusals arrive as exceptions inside a coroutine, so they pass
 * through failureOf, which turns them into text that wait can return.
 */
#include "CommandsFixture.h"

#include "support/QtPrinters.h"

namespace {

class ConfirmedWritesTest : public CommandsFixture
{
protected:
    // QCoro::waitFor never returns from a task that throws: the error is caught inside a coroutine instead.
    static QCoro::Task<QString> failureOf(QCoro::Task<QUuid> task)
    {
        try {
            co_await task;
        } catch (const std::exception& error) {
            co_return QString::fromStdString(error.what());
        }
        // Reached when the task did not throw. As ordinary text it makes the caller's comparison
        // fail, so a missing error is noticed.
        co_return QStringLiteral("no error");
    }
};

TEST_F(ConfirmedWritesTest, AnEventIsSavedSyncedAndNotedTwice)
{
    // Without this request the write would throw "Calendar access is not granted", as the next
    // test shows.
    ASSERT_TRUE(wait(calendar.requestAccess(CalendarEntity::events)));
    const QDateTime start = clock.now().addDays(1);
    wait(writes.performWrite(eventProposal("e1", "Dentist", start)));

    const QList<CalendarEventDTO> saved = wait(calendarProvider->fetchEvents(start.addDays(-1), start.addDays(1)));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().title, "Dentist");
    EXPECT_EQ(saved.first().endDate, start.addSecs(3600)) << "an event without an end lasts an hour";
    EXPECT_EQ(calendar.state().eventCount, 1) << "the write syncs the calendar into reference memory";

    const QString note = "Added 'Dentist' to your calendar for 2025-03-10 14:00.";
    EXPECT_EQ(lastChatText(), note);
    ASSERT_TRUE(lastObservation());
    EXPECT_EQ(lastObservation()->summary, note);
    EXPECT_EQ(lastObservation()->tags, (QStringList{"write", "calendarEvent"}));
    EXPECT_EQ(lastObservation()->source, ObservationSource::systemObserved);
    // Storing the observation is not enough; the active session has to list its id as well.
    EXPECT_TRUE(sessions.activeSession()->observationIDs.contains(lastObservation()->id));
}

TEST_F(ConfirmedWritesTest, MissingPayloadsAndMissingAccessThrowAndWriteNothing)
{
    // The proposal is held by value and lives until wait returns, so the coroutine can refer to it
    // throughout.
    const auto failure = [this](RuleProposal proposal) { return wait(failureOf(writes.performWrite(proposal))); };
    RuleProposal noEvent = proposalOf(RuleProposal::Kind::calendarEvent, "a", "x");
    RuleProposal noSettings = proposalOf(RuleProposal::Kind::settingsChange, "b", "x");
    EXPECT_EQ(failure(noEvent), "missing event payload");
    EXPECT_EQ(failure(noSettings), "missing settings payload");
    EXPECT_EQ(failure(proposalOf(RuleProposal::Kind::rule, "c", "x")), "rules are confirmed through the rule store");
    EXPECT_EQ(failure(eventProposal("d", "Dentist", clock.now())), "Calendar access is not granted");
    EXPECT_EQ(failure(reminderProposal("e", "Milk")), "Reminders access is not granted");
    EXPECT_EQ(failure(settingsProposal("f", "mascot", JSONValue::string("dragon"))),
              "mascot must be one of: mouse, axolotl");
    // Checked after all six refusals, so a note left by any one of them fails the test.
    EXPECT_TRUE(history.messages().isEmpty());
    EXPECT_TRUE(observations.observations().isEmpty());
}

TEST_F(ConfirmedWritesTest, IdentityChangesAreNotedInTheFirstPerson)
{
    struct Case
    {
        const char* key;
        JSONValue value;
        QString note;
    };
    // The cases share one settings store, so their order matters. Mouse is already the form, so
    // the first case gets the plain note, while axolotl is a real change and gets the first-person
    // one. Pink appears twice for the same reason: Golden → Pink the first time, no change the
    // second.
    const QList<Case> cases{
        {"mascot", JSONValue::string("mouse"), "Changed setting: form → Mouse (Original)."},
        {"mascot", JSONValue::string("axolotl"),
         "My desktop form changed: I was a mouse, now I'm an axolotl. Anything earlier where I called myself a "
         "mouse was my old form — I'm an axolotl now."},
        {"mascotColorScheme", JSONValue::string("pink"),
         "My color scheme changed: Golden → Pink. Same buddy, new colors."},
        {"mascotColorScheme", JSONValue::string("pink"), "Changed setting: color scheme → Pink."},
        {"companionPersona", JSONValue::string("deadpanRoommate"),
         "My persona changed: Classic → Deadpan Roommate. If my voice feels different from earlier messages, that's "
         "why — those were my Classic persona."},
    };
    for (const Case& c : cases) {
        wait(writes.performWrite(settingsProposal("s", c.key, c.value)));
        EXPECT_EQ(lastChatText(), c.note) << c.key;
        EXPECT_EQ(lastObservation()->tags, (QStringList{"write", "settingsChange"}));
    }

    // Called directly, the note is tagged selfIdentity; when a settings write produces it, the
    // tags are write and settingsChange, as the loop above checks.
    writes.noteSelfChange(SelfIdentityChange::persona, "Classic", "Deadpan Roommate");
    EXPECT_EQ(lastObservation()->tags, (QStringList{"write", "selfIdentity"}));
}

TEST_F(ConfirmedWritesTest, ArticlesFollowTheFirstLetter)
{
    // Upper and lower case are treated alike, and y counts as a consonant. An empty word still
    // yields the article and its space.
    const QList<std::pair<QString, QString>> cases{
        {"axolotl", "an axolotl"}, {"Axolotl", "an Axolotl"}, {"mouse", "a mouse"},
        {"yak", "a yak"},          {"8-bit", "a 8-bit"},      {"", "a "},
    };
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(ConfirmedWrites::withArticle(word), expected) << word.toStdString();
}

} // namespace
