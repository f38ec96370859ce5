/*
 * Runs InterventionService through its ticks: given rules and a context, a tick picks the first
 * rule that may fire, awaits the compose closure for the message, then records it with the fire
 * time and the session key. Helpers build a matching rule and session, and a wrapper turns the
 * coroutine into a blocking call whose exceptions tests can catch. The tests vary time, session
 * and compose result, and read interventions.json to see what was saved. Records added directly
 * with recordFired cover the cap, the outcomes and failed loads and saves.
 */
#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>

#include <exception>

#include "checkins/InterventionService.h"
#include "checkins/RuleEngine.h"
#include "llm/LLMError.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

const QDateTime t0(QDate(2025, 3, 9), QTime(14, 0, 0), Qt::UTC);

// Fires on slackSession, whose identity is spelled Slack, so the match ignores case. The default
// threshold of 30 minutes is 1800 seconds of session time, and the cooldown of 120 minutes is 7200
// seconds.
AccountabilityRule slackRule(const QString& name, int thresholdMinutes = 30)
{
    AccountabilityRule rule;
    rule.id = QUuid::createUuid();
    rule.name = name;
    rule.enabled = true;
    rule.trigger.kind = RuleTrigger::Kind::application;
    rule.trigger.bundleIdentifiers = {QStringLiteral("slack")};
    rule.trigger.thresholdMinutes = thresholdMinutes;
    rule.cooldownMinutes = 120;
    return rule;
}

// Each call makes a new id, so two calls mean two sessions to the once-per-session check. To stay
// in one session, keep the returned value and change its duration.
ActivitySession slackSession(double seconds)
{
    ActivitySession session;
    session.id = QUuid::createUuid();
    session.applicationName = QStringLiteral("Slack");
    session.bundleIdentifier = QStringLiteral("Slack");
    session.startedAt = t0;
    session.durationSeconds = seconds;
    session.isActive = true;
    return session;
}

RuleEvaluationContext contextAt(const QDateTime& now, std::optional<ActivitySession> session)
{
    RuleEvaluationContext context;
    context.now = now;
    context.currentSession = std::move(session);
    return context;
}

// A compose closure that records its calls and answers with a numbered text.
struct Composer
{
    // The rule name and the seconds passed for each call, in order, so tests can also see that a
    // refused tick composed nothing.
    QList<QPair<QString, double>> calls;

    // The closure holds a pointer to this object, so the Composer must live for as long as the
    // service may call it. A call is recorded before the text is built, so numbering starts at 1.
    InterventionService::Compose closure()
    {
        return [this](AccountabilityRule rule, double seconds) -> QCoro::Task<QString> {
            calls.append({rule.name, seconds});
            co_return QStringLiteral("check-in %1 for %2").arg(calls.size()).arg(rule.name);
        };
    }
};

// When both members are empty the tick ran through and no rule fired.
struct TickResult
{
    std::optional<InterventionRecord> record;
    std::exception_ptr error;
};

// QCoro::waitFor never returns from a task that throws, so the failure is carried out as a value.
QCoro::Task<TickResult> runTick(InterventionService* service, QList<AccountabilityRule> rules,
                                RuleEvaluationContext context)
{
    TickResult result;
    try {
        QCoro::Task<std::optional<InterventionRecord>> ticking = service->tick(std::move(rules), std::move(context));
        result.record = co_await ticking;
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// Blocks until the tick is done and throws its error again here, outside the coroutine, so tests
// can use try or EXPECT_THROW as with a plain function.
std::optional<InterventionRecord> tick(InterventionService& service, const QList<AccountabilityRule>& rules,
                                       const RuleEvaluationContext& context)
{
    TickResult result = QCoro::waitFor(runTick(&service, rules, context));
    if (result.error)
        std::rethrow_exception(result.error);
    return result.record;
}

QJsonObject savedState(const TempDir& dir)
{
    return QJsonDocument::fromJson(dir.read(QStringLiteral("interventions.json"))).object();
}

TEST(InterventionService, RecordsTheFirstFiringRuleAndSavesItsState)
{
    TempDir dir;
    Composer composer;
    InterventionService service(dir.path(), composer.closure());
    // Disabled but otherwise matching, and placed first, so the tick has to step over it.
    AccountabilityRule quiet = slackRule(QStringLiteral("Quiet"));
    quiet.enabled = false;
    const AccountabilityRule first = slackRule(QStringLiteral("First"));
    const AccountabilityRule second = slackRule(QStringLiteral("Second"));
    // 1800 seconds is exactly the 30-minute threshold, so reaching it is enough.
    const ActivitySession session = slackSession(1800);
    RuleEvaluationContext context = contextAt(t0.addSecs(1800), session);
    // The caller's own fire history is ignored.
    context.lastFiredAt[first.id] = t0;

    // If the entry set by the caller counted, First would be 1800 seconds into its 7200-second
    // cooldown and Second would be chosen instead.
    const auto record = tick(service, {quiet, first, second}, context);
    ASSERT_TRUE(record);
    EXPECT_EQ(composer.calls, (QList<QPair<QString, double>>{{"First", 1800}}));
    EXPECT_EQ(record->ruleID, first.id);
    EXPECT_EQ(record->triggerType, QStringLiteral("application"));
    EXPECT_EQ(record->firedAt, t0.addSecs(1800));
    EXPECT_EQ(record->message, QStringLiteral("check-in 1 for First"));
    EXPECT_FALSE(record->outcome || record->userResponse || record->suppressUntil);
    EXPECT_EQ(service.records(), QList<InterventionRecord>{*record});
    // Second has no entry here, although it matched too: a tick fires at most one rule.
    EXPECT_EQ(service.lastFiredAt(), (std::map<QUuid, QDateTime>{{first.id, t0.addSecs(1800)}}));
    EXPECT_EQ(service.firedSessionKeys(), (std::set<QString>{RuleEngine::sessionKey(first.id, session.id)}));

    const QJsonObject saved = savedState(dir);
    EXPECT_EQ(saved.keys(), QStringList({"firedSessionKeys", "lastFiredAt", "records"}));
    EXPECT_EQ(saved.value(QStringLiteral("lastFiredAt")).toObject().value(Uuids::toText(first.id)).toString(),
              QStringLiteral("2025-03-09T14:30:00Z"));
    const QJsonObject savedRecord = saved.value(QStringLiteral("records")).toArray()[0].toObject();
    // The optional fields that are not set (outcome, userResponse, suppressUntil) are left out of
    // the file.
    EXPECT_EQ(savedRecord.keys(), QStringList({"firedAt", "id", "message", "ruleID", "triggerType"}));

    // Built without a compose closure, which is enough for loading and reading the state.
    const InterventionService reloaded(dir.path());
    EXPECT_EQ(reloaded.records(), service.records());
    EXPECT_EQ(reloaded.lastFiredAt(), service.lastFiredAt());
    EXPECT_EQ(reloaded.firedSessionKeys(), service.firedSessionKeys());
}

TEST(InterventionService, CooldownAndOncePerSession)
{
    Composer composer;
    InterventionService service({}, composer.closure());
    const AccountabilityRule rule = slackRule(QStringLiteral("Slack"));
    const AccountabilityRule fallback = slackRule(QStringLiteral("Fallback"), 60);
    // Not const, because its duration grows below while its id, and so the session, stays the
    // same.
    ActivitySession first = slackSession(1800);

    ASSERT_TRUE(tick(service, {rule}, contextAt(t0, first)));
    // Within the cooldown the rule is skipped and the next firing rule taken.
    first.durationSeconds = 3600;
    // At 7199 seconds the cooldown has one second left. The session now lasts 3600 seconds, which
    // meets the 60-minute threshold of the fallback rule.
    const auto next = tick(service, {rule, fallback}, contextAt(t0.addSecs(7199), first));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ruleID, fallback.id);
    // Cooldown over, but the session it fired in is still open.
    EXPECT_FALSE(tick(service, {rule}, contextAt(t0.addSecs(7200), first)));
    // Another session: it may fire again, and the keys of the old session are pruned.
    const auto again = tick(service, {rule}, contextAt(t0.addSecs(7200), slackSession(1800)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ruleID, rule.id);
    // The old session had left two keys, one for each rule that fired in it; only the key of the
    // new session remains.
    EXPECT_EQ(service.firedSessionKeys().size(), 1u);
    // One call for each tick that fired; the refused tick did not reach the composer.
    EXPECT_EQ(composer.calls.size(), 3);
}

TEST(InterventionService, TickWithoutSessionEmptiesTheKeysAndCategoryRulesStillFire)
{
    TempDir dir;
    Composer composer;
    InterventionService service(dir.path(), composer.closure());
    ASSERT_TRUE(tick(service, {slackRule(QStringLiteral("Slack"))}, contextAt(t0, slackSession(1800))));
    ASSERT_EQ(service.firedSessionKeys().size(), 1u);

    // Nothing fires, but the pruning changed the keys: written.
    EXPECT_FALSE(tick(service, {}, contextAt(t0.addSecs(20), std::nullopt)));
    EXPECT_TRUE(service.firedSessionKeys().empty());
    EXPECT_TRUE(savedState(dir).value(QStringLiteral("firedSessionKeys")).toArray().isEmpty());

    // Nothing fires and nothing pruned: not written.
    QFile::remove(dir.file(QStringLiteral("interventions.json")));
    EXPECT_FALSE(tick(service, {}, contextAt(t0.addSecs(40), std::nullopt)));
    EXPECT_FALSE(dir.exists(QStringLiteral("interventions.json")));

    // Turns the Slack rule into one on the day's total for a category, which needs no open
    // session.
    AccountabilityRule category = slackRule(QStringLiteral("Social"));
    category.trigger.kind = RuleTrigger::Kind::category;
    category.trigger.category = AppCategory::social;
    RuleEvaluationContext context = contextAt(t0.addSecs(60), std::nullopt);
    // 4000 seconds is above the 1800-second threshold, and the same total is handed to the
    // composer as the duration.
    context.categoryDurations = {{AppCategory::social, 4000}};
    const auto record = tick(service, {category}, context);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->triggerType, QStringLiteral("category"));
    EXPECT_EQ(composer.calls.last().second, 4000);
    // With no session there is nothing to build a key from, so only the cooldown holds such a rule
    // back.
    EXPECT_TRUE(service.firedSessionKeys().empty());
}

TEST(InterventionService, ComposeFailureIsLoggedPassedOnAndRecordsNothing)
{
    TempDir dir;
    // No closure is given, so the service falls back to its own, which fails with a not-configured
    // error.
    InterventionService service(dir.path());
    const AccountabilityRule rule = slackRule(QStringLiteral("Slack"));
    const RuleEvaluationContext context = contextAt(t0, slackSession(1800));
    LogCapture log;
    try {
        tick(service, {rule}, context);
        FAIL() << "the tick should fail";
    } catch (const LLMError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Model not configured: compose not wired"));
    }
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "daror: intervention compose failed: Model not configured: compose not wired")});
    // A rule is marked as fired only after its message exists. If the fire time or key were set
    // earlier, a failed request would silence the rule for the whole cooldown.
    EXPECT_TRUE(service.records().isEmpty());
    EXPECT_TRUE(service.lastFiredAt().empty());
    EXPECT_TRUE(service.firedSessionKeys().empty());
    EXPECT_FALSE(dir.exists(QStringLiteral("interventions.json")));

    // The same rule is tried again on the next tick.
    Composer composer;
    service.setCompose(composer.closure());
    ASSERT_TRUE(tick(service, {rule}, context));
    EXPECT_EQ(composer.calls.size(), 1);
}

TEST(InterventionService, OverlappingTicksNeverComposeOneRuleTwice)
{
    // Holds the first composition open until finish is called, which makes the overlap certain
    // instead of a matter of timing.
    QPromise<void> gate;
    gate.start();
    QStringList composed;
    InterventionService service({}, [&](AccountabilityRule rule, double) -> QCoro::Task<QString> {
        composed.append(rule.name);
        // Only the first composition waits, so a faulty second one of the same rule shows up instead of hanging.
        if (composed.size() == 1) {
            QFuture<void> waiting = gate.future();
            co_await waiting;
        }
        co_return rule.name;
    });
    const AccountabilityRule slow = slackRule(QStringLiteral("Slow"));
    const AccountabilityRule other = slackRule(QStringLiteral("Other"));
    const RuleEvaluationContext context = contextAt(t0, slackSession(1800));

    // A QCoro task starts running at once, so this call has already reached the gate inside the
    // closure when it returns. The task is kept so that it can be awaited later.
    QCoro::Task<std::optional<InterventionRecord>> firstTick = service.tick({slow, other}, context);
    ASSERT_EQ(composed, QStringList{"Slow"});
    // The second tick skips the rule being composed and takes the next one.
    const auto second = tick(service, {slow, other}, context);
    ASSERT_TRUE(second);
    // Slow has no record or cooldown yet, so only the mark for a composition in progress can make
    // this tick pass over it.
    EXPECT_EQ(second->message, QStringLiteral("Other"));
    EXPECT_EQ(composed, QStringList({"Slow", "Other"}));

    // Lets the first composition go on; its tick then records Slow after Other, although it began
    // earlier.
    gate.finish();
    const auto first = QCoro::waitFor(firstTick);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, QStringLiteral("Slow"));
    EXPECT_EQ(service.records().size(), 2);
    // Once recorded, its cooldown keeps it quiet.
    EXPECT_FALSE(tick(service, {slow}, context));
}

TEST(InterventionService, AFailedComposeReleasesTheRuleForLaterTicks)
{
    bool fail = true;
    // The closure is a coroutine because of its co_return, so the exception is stored in the task
    // and comes out where the service awaits it.
    InterventionService service({}, [&](AccountabilityRule rule, double) -> QCoro::Task<QString> {
        if (fail)
            throw LLMError::notConfigured(QStringLiteral("main model not configured"));
        co_return rule.name;
    });
    const AccountabilityRule rule = slackRule(QStringLiteral("Slack"));
    const RuleEvaluationContext context = contextAt(t0, slackSession(1800));
    LogCapture log;
    EXPECT_THROW(tick(service, {rule}, context), LLMError);
    fail = false;
    // Uses the same rule, session and time as the failed tick: a composition mark, cooldown or
    // session key left behind would make this return nothing.
    const auto record = tick(service, {rule}, context);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ruleID, rule.id);
}

TEST(InterventionService, RecordsAreCappedAndServedNewestFirst)
{
    InterventionService service;
    QList<InterventionRecord> added;
    // Adds one more than the cap of 100. The record with message 0 is dropped, so the oldest one
    // left carries 1. Prepending keeps the expected list newest first, like the service.
    for (int i = 0; i < 101; ++i)
        added.prepend(service.recordFired(QStringLiteral("canvas_deadline"), t0.addSecs(i), QString::number(i)));
    ASSERT_EQ(service.records().size(), 100);
    EXPECT_EQ(service.records(), added.first(100));
    EXPECT_EQ(service.records().last().message, QStringLiteral("1"));
    // Records added this way belong to no rule, so they start no cooldown and leave no session
    // key.
    EXPECT_FALSE(service.records()[0].ruleID);
    EXPECT_TRUE(service.lastFiredAt().empty());
    EXPECT_TRUE(service.firedSessionKeys().empty());

    EXPECT_EQ(service.recentRecords(5), added.first(5));
    EXPECT_TRUE(service.recentRecords(0).isEmpty());
    // Asking for more than there are returns what there is.
    EXPECT_EQ(service.recentRecords(1000).size(), 100);
}

TEST(InterventionService, OutcomesReplaceTheResponse)
{
    TempDir dir;
    InterventionService service(dir.path());
    const InterventionRecord record = service.recordFired(QStringLiteral("canvas_deadline"), t0, QStringLiteral("hi"));
    service.recordOutcome(record.id, InterventionOutcome::contextCorrected, QStringLiteral("studying"));
    EXPECT_EQ(service.records()[0].userResponse, QStringLiteral("studying"));
    // An empty response clears the earlier text instead of keeping it, so outcome and response
    // always belong to the same call.
    service.recordOutcome(record.id, InterventionOutcome::snoozed, std::nullopt);
    EXPECT_EQ(service.records()[0].outcome, InterventionOutcome::snoozed);
    EXPECT_FALSE(service.records()[0].userResponse);
    const QJsonObject saved = savedState(dir).value(QStringLiteral("records")).toArray()[0].toObject();
    EXPECT_EQ(saved.value(QStringLiteral("outcome")).toString(), QStringLiteral("snoozed"));
    EXPECT_FALSE(saved.contains(QStringLiteral("userResponse")));

    // An unknown id must change nothing, which is checked byte for byte on the file.
    const QByteArray before = dir.read(QStringLiteral("interventions.json"));
    service.recordOutcome(QUuid::createUuid(), InterventionOutcome::accepted, QStringLiteral("x"));
    EXPECT_EQ(dir.read(QStringLiteral("interventions.json")), before);
}

TEST(InterventionService, UndecodableStateStartsEmptyAndFailedSavesAreLogged)
{
    TempDir dir;
    InterventionService writer(dir.path());
    writer.recordFired(QStringLiteral("canvas_deadline"), t0, QStringLiteral("hi"));
    // A valid state that is kept intact; each case spoils its own copy, so it has a single fault.
    QJsonObject state = savedState(dir);
    const struct
    {
        const char* what;
        std::function<void(QJsonObject&)> breakIt;
    } cases[] = {
        {"unknown outcome",
         [](QJsonObject& o) {
             QJsonArray records = o.value(QStringLiteral("records")).toArray();
             QJsonObject r = records[0].toObject();
             r.insert(QStringLiteral("outcome"), QStringLiteral("postponed"));
             // Qt's JSON values are copies, so the changed record has to go back into the array
             // and the array into the object.
             records[0] = r;
             o.insert(QStringLiteral("records"), records);
         }},
        {"missing key", [](QJsonObject& o) { o.remove(QStringLiteral("firedSessionKeys")); }},
        {"fire time under a non-id",
         [](QJsonObject& o) {
             // The keys of lastFiredAt must be rule ids in UUID form; one bad key rejects the
             // whole state, records included.
             o.insert(QStringLiteral("lastFiredAt"), QJsonObject{{QStringLiteral("rule-1"), "2025-03-09T14:00:00Z"}});
         }},
    };
    for (const auto& c : cases) {
        QJsonObject broken = state;
        c.breakIt(broken);
        dir.write(QStringLiteral("interventions.json"), QJsonDocument(broken).toJson());
        LogCapture log;
        const InterventionService service(dir.path());
        EXPECT_TRUE(service.records().isEmpty()) << c.what;
        EXPECT_TRUE(log.contains(QStringLiteral("corrupt store"))) << c.what;
    }

    QDir(dir.path()).mkpath(QStringLiteral("blocked"));
    // Puts a directory where the state file should go, so the save fails.
    QDir(dir.file(QStringLiteral("blocked"))).mkpath(QStringLiteral("interventions.json"));
    InterventionService blocked(dir.file(QStringLiteral("blocked")));
    // Replaces no earlier capture, as those ended with the loop, and starts after the load, so the
    // one line expected is the failed save.
    LogCapture log;
    blocked.recordFired(QStringLiteral("canvas_deadline"), t0, QStringLiteral("hi"));
    JSONFileStore::waitForAllSaves();
    // The record stays available in memory although it did not reach the disk.
    EXPECT_EQ(blocked.records().size(), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("daror: failed to persist interventions: ")));
}

} // namespace
