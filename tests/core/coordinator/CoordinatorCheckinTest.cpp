/*
 * Follows a check-in through the whole coordinator, from its trigger to everything it leaves
 * behind. A poll finds a rule over its threshold or a close Canvas deadline, a fake server plays
 * the model that words the message, and the text then reaches the callback, the records and the
 * observations. Time moves only when a test advances the clock, and replies must be queued before
 * the poll that asks for them. Other tests cover a poll that comes during another, a failed model
 * call and the user's answer to a check-in.
 */
#include <QJsonValue>

#include "CoordinatorFixture.h"
#include "checkins/InterventionService.h"
#include "checkins/RuleStore.h"
#include "integrations/CanvasService.h"
#include "llm/UsageCounter.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "storage/SettingsStore.h"

using namespace CoordinatorTest;

namespace {

// GoogleTest builds a new object for each test, so neither the delivered texts nor the rules carry
// over.
class CheckinTest : public Fixture
{
protected:
    // The threshold of one minute lets an advance of 120 s set it off, and the cooldown of 30
    // minutes keeps it quiet for the rest of a test.
    AccountabilityRule gameRule()
    {
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Too much game");
        rule.enabled = true;
        rule.trigger.kind = RuleTrigger::Kind::application;
        rule.trigger.applicationNames = {QStringLiteral("Game")};
        rule.trigger.bundleIdentifiers = {QStringLiteral("game")};
        rule.trigger.thresholdMinutes = 1;
        rule.cooldownMinutes = 30;
        rule.createdAt = clock.now();
        rule.updatedAt = clock.now();
        return rule;
    }

    // Wires the services and opens the day, without the first poll.
    void wire()
    {
        // The order matters: the coordinator must exist before it starts, and the callback is set
        // only after start-up, so `fired` holds just what the test itself brings about.
        create();
        run(coordinator->startUp());
        fired.clear();
        coordinator->onInterventionFired = [this](const QString& text) { fired << text; };
    }

    // Texts in the order they were delivered. The callback writes here through `this`.
    QStringList fired;
};

// Needs two polls: the first opens the game's session at no length, and the second, 120 s later,
// sees 2 minutes against a threshold of 1. After that it checks each trace of the one check-in and
// that they point to each other by id.
TEST_F(CheckinTest, FiredRuleIsComposedRecordedAndDelivered)
{
    wire();
    coordinator->rules().add(gameRule());
    frontmost->app = FrontmostApp{QStringLiteral("Game"), QStringLiteral("game")};
    ASSERT_TRUE(run(coordinator->pollOnce(clock.now())));
    EXPECT_TRUE(fired.isEmpty()) << "the session has only just begun";

    // The blanks and the line break around the reply must be gone from the delivered and the
    // recorded text.
    server.enqueue(QStringLiteral("/chat/completions"), modelReply(QStringLiteral("  Still in the game? \n")));
    clock.advanceSeconds(120);
    ASSERT_TRUE(run(coordinator->pollOnce(clock.now())));

    ASSERT_EQ(fired, QStringList{QStringLiteral("Still in the game?")});
    const QByteArray prompt = server.lastRequest().body;
    // The request body is JSON, where a quote inside a string is written as \", hence the doubled
    // escapes in this literal. The 120 s appear as "about 2 minutes".
    EXPECT_TRUE(prompt.contains("The rule \\\"Too much game\\\" fired: the user has had Game active for about 2 "
                                "minutes."))
        << prompt.constData();
    EXPECT_TRUE(prompt.contains("\"max_tokens\":300"));

    const QList<InterventionRecord> records = coordinator->interventions().records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].message, QStringLiteral("Still in the game?"));
    EXPECT_TRUE(dir.read(QStringLiteral("interventions.json")).contains("Still in the game?"));
    EXPECT_EQ(coordinator->usage().snapshot().interventions, 1);

    const ChatMessage last = coordinator->history().messages().last();
    EXPECT_EQ(last.role, ChatMessage::Role::assistant);
    // Ties the chat message to its record, so an answer in the chat can be traced to the check-in.
    EXPECT_EQ(last.relatedInterventionID, records[0].id);
    EXPECT_EQ(last.sessionID, coordinator->sessions().activeSession()->id);
    EXPECT_EQ(coordinator->chat().messages().last().id, last.id) << "the chat panel was reloaded";

    const DatedObservation observation = coordinator->observations().observations().last();
    EXPECT_EQ(observation.summary, QStringLiteral("Accountability check-in: Still in the game?"));
    // The first fact names the kind of trigger, "application", and not the rule's own name.
    EXPECT_EQ(observation.observedFacts,
              (QStringList{QStringLiteral("Rule \"application\" fired"),
                           QStringLiteral("Check-in delivered at ") + records[0].firedAt.toString(Qt::ISODate)}));
    EXPECT_TRUE(coordinator->sessions().activeSession()->observationIDs.contains(observation.id));
    EXPECT_EQ(coordinator->state().recentInterventions.size(), 1) << "the pass ended with a refresh";
}

// Two polls for the same moment must lead to one check-in. The second is turned away with false
// and is not queued for later.
TEST_F(CheckinTest, PassAskedForWhileOneRunsIsSkipped)
{
    wire();
    coordinator->rules().add(gameRule());
    frontmost->app = FrontmostApp{QStringLiteral("Game"), QStringLiteral("game")};
    run(coordinator->pollOnce(clock.now()));
    clock.advanceSeconds(120);
    FakeResponse slow = modelReply(QStringLiteral("Easy there."));
    // The slow reply holds the first pass at the model call while the second poll is asked for.
    slow.chunkDelayMs = 150;
    server.enqueue(QStringLiteral("/chat/completions"), slow);
    // Spare reply: if the second poll did run a pass, it would get an answer and show up as a
    // second request and a second text.
    server.enqueue(QStringLiteral("/chat/completions"), modelReply(QStringLiteral("Again?")));

    // Kept unfinished on purpose; it is run to its end only after the second poll has returned.
    auto first = coordinator->pollOnce(clock.now());
    EXPECT_FALSE(run(coordinator->pollOnce(clock.now()))) << "a tick that comes mid-pass is skipped";
    EXPECT_TRUE(run(std::move(first)));

    EXPECT_EQ(requestsTo(QStringLiteral("/chat/completions")), 1);
    EXPECT_EQ(fired, QStringList{QStringLiteral("Easy there.")});
    EXPECT_EQ(coordinator->interventions().records().size(), 1);
}

// One poll both fetches the assignments and reminds the user. Two deadlines come in, but a pass
// sends a single check-in, for the earlier one, and the other waits for the next pass.
TEST_F(CheckinTest, CanvasSyncLeadsToOneDeadlineCheckin)
{
    wire();
    coordinator->settings().update([](AppSettings& settings) { settings.canvasSyncEnabled = true; });
    coordinator->settings().setCanvasAPIToken(QStringLiteral("canvas-token-SECRET"));
    // The course list is asked for first; its id 1 then forms the path of the assignments request.
    server.enqueue(QStringLiteral("/api/v1/courses"),
                   FakeResponse::json(R"([{"id": 1, "course_code": "BIO101", "name": "Biology"}])"));
    server.enqueue(QStringLiteral("/api/v1/courses/1/assignments"),
                   FakeResponse::json(R"([{"id": 11, "name": "Lab report", "due_at": "2025-03-15T06:00:00Z"},
                                          {"id": 12, "name": "Essay", "due_at": "2025-03-15T12:00:00Z"}])"));
    server.enqueue(QStringLiteral("/chat/completions"), modelReply(QStringLiteral("Lab report is due soon.")));

    ASSERT_TRUE(run(coordinator->pollOnce(clock.now())));

    EXPECT_EQ(coordinator->reference().items(QStringLiteral("academics.deadlines")).size(), 2);
    EXPECT_EQ(fired, QStringList{QStringLiteral("Lab report is due soon.")});
    const QByteArray prompt = server.lastRequest().body;
    EXPECT_TRUE(prompt.contains("A Canvas deadline is close: \\\"[BIO101] Lab report\\\" for BIO101"))
        << prompt.constData();
    EXPECT_TRUE(prompt.contains("is due 15 Mar 2025, 06:00 (about 11 hours left)")) << "the injected formatting";
    const InterventionRecord record = coordinator->interventions().records().first();
    EXPECT_EQ(record.triggerType, QStringLiteral("canvas_deadline"));
    // No rule stands behind a deadline check-in, so code that reads records must cope with an
    // empty rule id.
    EXPECT_FALSE(record.ruleID);
    EXPECT_EQ(coordinator->usage().snapshot().interventions, 0) << "deadline check-ins are not counted";
    const DatedObservation observation = coordinator->observations().observations().last();
    EXPECT_EQ(observation.tags, (QStringList{QStringLiteral("intervention"), QStringLiteral("canvas")}));
    // The observation keeps the due time as Canvas sent it, while the prompt above has it in
    // readable form.
    EXPECT_EQ(observation.observedFacts.last(), QStringLiteral("Due 2025-03-15T06:00:00Z, unsubmitted"));
    // Only the deadline that was reminded has a key, which is what leaves the second one open for
    // the next pass.
    EXPECT_EQ(coordinator->canvas().state().remindedKeys.size(), 1);
    EXPECT_TRUE(dir.read(QStringLiteral("canvas.json")).contains("canvas-11-"));
    EXPECT_EQ(coordinator->state().canvasStatus.deadlineCount, 2);

    // The next pass reminds the second deadline, not the first again.
    server.enqueue(QStringLiteral("/chat/completions"), modelReply(QStringLiteral("Essay later today.")));
    // Just 20 s later: soon enough that no new sync is due, yet the next reminder goes out, so the
    // two don't share a waiting time.
    clock.advanceSeconds(20);
    run(coordinator->pollOnce(clock.now()));
    EXPECT_EQ(fired.last(), QStringLiteral("Essay later today."));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/courses")), 1) << "the Canvas sync is not due again yet";
}

// A reminder key that outlived a failed model call would mark the deadline as done though the user
// never saw a word. So the key must be gone after the failure, with no text delivered and no
// record kept.
TEST_F(CheckinTest, FailedDeadlineComposeReleasesTheReminderKey)
{
    wire();
    ReferenceItem item;
    item.id = QUuid::createUuid();
    item.path = QStringLiteral("academics.deadlines");
    item.title = QStringLiteral("Quiz");
    // Reminders are found among the stored reference items, so an item written by hand with a due
    // time and an assignment id does the work of a sync.
    item.details[QStringLiteral("dueAt")] = JSONValue::string(QStringLiteral("2025-03-14T20:00:00Z"));
    item.details[QStringLiteral("canvasAssignmentID")] = JSONValue::number(77);
    item.createdAt = item.updatedAt = clock.now();
    coordinator->reference().upsertItem(item);
    server.enqueue(QStringLiteral("/chat/completions"), FakeResponse::withStatus(500, "down"));
    LogCapture log;

    run(coordinator->pollOnce(clock.now()));

    EXPECT_TRUE(fired.isEmpty());
    EXPECT_TRUE(coordinator->canvas().state().remindedKeys.empty()) << "the deadline is tried again next pass";
    EXPECT_TRUE(log.contains(QStringLiteral("canvas deadline check-in compose failed: ")));
    EXPECT_TRUE(coordinator->interventions().records().isEmpty());
}

// Gives two check-ins different answers, one with a note and one without, and checks the record,
// the observation and the published state for them.
TEST_F(CheckinTest, OutcomesAreRecordedNotedAndPublished)
{
    wire();
    const QDateTime firedAt = clock.now();
    // Recorded directly, so no rule has to fire and no model reply is needed. The two share
    // trigger and time and are told apart by id.
    const InterventionRecord first =
        coordinator->interventions().recordFired(QStringLiteral("rule"), firedAt, QStringLiteral("Still gaming?"));
    const InterventionRecord second =
        coordinator->interventions().recordFired(QStringLiteral("rule"), firedAt, QStringLiteral("Break time?"));
    // Counted after both records are made, so the difference below comes from the outcomes alone.
    const qsizetype observationsBefore = coordinator->observations().count();
    // Sets the time of the answer apart from the time of firing; the observation must carry the
    // later one.
    clock.advanceSeconds(30);

    run(coordinator->recordInterventionOutcome(first.id, InterventionOutcome::snoozed,
                                               QStringLiteral("after this level")));
    run(coordinator->recordInterventionOutcome(second.id, InterventionOutcome::accepted, std::nullopt));

    // Gives an empty optional both for an unknown id and for a record without an answer. The last
    // return spells out its type because the lambda's two returns must agree.
    const auto outcomeOf = [&](const QUuid& id) {
        for (const InterventionRecord& record : coordinator->interventions().records())
            if (record.id == id)
                return record.outcome;
        return std::optional<InterventionOutcome>();
    };
    EXPECT_EQ(outcomeOf(first.id), InterventionOutcome::snoozed);
    EXPECT_EQ(outcomeOf(second.id), InterventionOutcome::accepted);
    ASSERT_EQ(coordinator->observations().count(), observationsBefore + 2);
    const QList<DatedObservation> all = coordinator->observations().observations();
    // Observations are appended in order, so the snooze, answered first, is next to last.
    const DatedObservation snoozed = all[all.size() - 2];
    EXPECT_EQ(snoozed.summary, QStringLiteral("Check-in snoozed: after this level"));
    EXPECT_EQ(all.last().summary, QStringLiteral("Check-in accepted"));
    EXPECT_EQ(snoozed.tags, (QStringList{QStringLiteral("intervention"), QStringLiteral("outcome")}));
    EXPECT_EQ(snoozed.occurredAt, clock.now());
    const auto session = coordinator->sessions().activeSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->observationIDs.contains(all.last().id)) << "linked to the day's session";
    // Each outcome ends with a refresh.
    ASSERT_FALSE(coordinator->state().recentInterventions.isEmpty());
    EXPECT_TRUE(coordinator->state().recentInterventions.first().outcome.has_value());
}

} // namespace
