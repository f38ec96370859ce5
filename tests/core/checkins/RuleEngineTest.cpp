/*
 * Pins down the verdict the rule engine gives for one rule in one context: fire with a number of
 * seconds, or suppression with a single reason. Most tests start from a rule and context that fire
 * together, apply a small change to fresh copies and compare the outcome; `expectCases` runs whole
 * tables of such changes. The time, the open session, past fires and category totals all come in
 * through the context, so a case sets them directly and needs no waiting. The last tests cover
 * choosing among several rules and the text forms of session keys and reasons.
 */
#include <gtest/gtest.h>

#include <functional>

#include "checkins/RuleEngine.h"
#include "support/QtPrinters.h"

namespace {

// The hour test reads the system zone, so moments are built in local time.
QDateTime localTime(int hour, int minute)
{
    return QDateTime(QDate(2025, 1, 15), QTime(hour, minute), Qt::LocalTime);
}

// Gets a new id on each call, so a cooldown or session key must be built from the id of the very
// rule under test. The threshold of 90 minutes is 90 * 60 = 5400 s, exactly the session length in
// firingContext(), which puts the starting pair right on the firing edge.
AccountabilityRule firefoxRule()
{
    AccountabilityRule rule;
    rule.id = QUuid::createUuid();
    rule.name = QStringLiteral("Browser marathon");
    rule.enabled = true;
    rule.trigger.kind = RuleTrigger::Kind::application;
    rule.trigger.bundleIdentifiers = {QStringLiteral("firefox")};
    rule.trigger.thresholdMinutes = 90;
    rule.cooldownMinutes = 120;
    return rule;
}

// A context in which firefoxRule() fires with 5,400 s.
RuleEvaluationContext firingContext()
{
    RuleEvaluationContext context;
    context.now = localTime(12, 0);
    ActivitySession session;
    session.id = QUuid::createUuid();
    session.applicationName = QStringLiteral("Firefox");
    session.bundleIdentifier = QStringLiteral("firefox");
    // Agrees with the duration: 12:00 less 5400 s is 10:30. Cases that change only
    // `durationSeconds` or `now` leave this start behind, and their expected results follow the
    // duration.
    session.startedAt = context.now.addSecs(-5400);
    session.durationSeconds = 5400;
    session.isActive = true;
    context.currentSession = session;
    return context;
}

using Change = std::function<void(AccountabilityRule&, RuleEvaluationContext&)>;

// One row of a table. The change gets both rule and context by reference because some rows need
// the two together, such as a last fire stored under the rule's id.
struct Case
{
    const char* what;
    Change change;
    RuleOutcome expected;
};

// Runs each row on its own pair and reports a mismatch under the row's `what`, without stopping
// the rows after it. `makeRule` lets a table start from another rule, as the category test does;
// the context is the same for all.
void expectCases(const std::vector<Case>& cases, const std::function<AccountabilityRule()>& makeRule = firefoxRule)
{
    for (const Case& c : cases) {
        // Made anew for each row, so that one row's change can't reach the next.
        AccountabilityRule rule = makeRule();
        RuleEvaluationContext context = firingContext();
        c.change(rule, context);
        const RuleOutcome outcome = RuleEngine::evaluate(rule, context);
        // The failure text reads the field that belongs to the kind: the seconds of a fire,
        // otherwise the raw name of the reason.
        EXPECT_EQ(outcome, c.expected) << c.what << ": got "
                                       << (outcome.kind == RuleOutcome::Kind::fire
                                               ? "fire " + std::to_string(outcome.durationSeconds)
                                               : SuppressionReasons::rawValue(outcome.reason).toStdString());
    }
}

RuleOutcome fire(double seconds)
{
    return RuleOutcome::fire(seconds);
}

RuleOutcome suppressed(SuppressionReason reason)
{
    return RuleOutcome::suppressed(reason);
}

// Breaking one test alone would show that its reason exists, but not its rank. So each round
// applies a step together with all the later ones and expects the earliest reason: at `first` = 8
// both the cooldown and the session key are broken and withinCooldown must win, while at 9 only
// the session key is left. A new reason needs a step at its own place in this list.
TEST(RuleEngine, TestsTheReasonsInItsFixedOrder)
{
    using R = SuppressionReason;
    // Each step breaks one test, in the order the engine applies them.
    const std::vector<std::pair<R, Change>> steps{
        {R::observationPaused, [](auto&, auto& c) { c.observationPaused = true; }},
        {R::doNotDisturbMode, [](auto&, auto& c) { c.currentMode = CoachMode::doNotDisturb; }},
        {R::temporarySuppression, [](auto&, auto& c) { c.suppressionUntil = c.now.addSecs(1); }},
        {R::ruleDisabled, [](auto& r, auto&) { r.enabled = false; }},
        {R::modeExcluded, [](auto& r, auto& c) { r.excludedModes.insert(c.currentMode); }},
        {R::outsideTimeWindow,
         [](auto& r, auto&) {
             // The context's time is 12:00, an hour before this window opens.
             r.activeTimeWindow = TimeWindow{13, 14};
         }},
        {R::noMatch, [](auto& r, auto&) { r.trigger.bundleIdentifiers = {QStringLiteral("chromium")}; }},
        {R::belowThreshold, [](auto&, auto& c) { c.currentSession->durationSeconds = 5399.9; }},
        {R::withinCooldown, [](auto& r, auto& c) { c.lastFiredAt[r.id] = c.now.addSecs(-7199); }},
        {R::alreadyFiredThisSession,
         [](auto& r, auto& c) { c.firedSessionKeys.insert(RuleEngine::sessionKey(r.id, c.currentSession->id)); }},
    };
    // With step i and every later one broken, step i's reason is the one reported.
    for (std::size_t first = 0; first < steps.size(); ++first) {
        AccountabilityRule rule = firefoxRule();
        RuleEvaluationContext context = firingContext();
        // Compares the old `i` and then lowers it, so the body sees 9 down to `first`. A condition
        // of `i >= first` would never turn false for `first` = 0, as the index is unsigned.
        for (std::size_t i = steps.size(); i-- > first;)
            steps[i].second(rule, context);
        EXPECT_EQ(RuleEngine::evaluate(rule, context), suppressed(steps[first].first))
            << SuppressionReasons::rawValue(steps[first].first).toStdString();
    }
    // The untouched pair fires, so the suppressions above come from the steps and not from the
    // starting values.
    EXPECT_EQ(RuleEngine::evaluate(firefoxRule(), firingContext()), fire(5400));
}

// Fixes which side of each limit counts. A suppression that ends at `now` is over, and a duration
// equal to the threshold fires. The cooldown of 120 minutes is 7200 s: a fire 7200 s ago no longer
// blocks, while one 7199 s ago does in the test above. A last fire 10 s ahead also blocks, so a
// clock set back doesn't end the cooldown early.
TEST(RuleEngine, Boundaries)
{
    using R = SuppressionReason;
    expectCases({
        {"suppression ending now", [](auto&, auto& c) { c.suppressionUntil = c.now; }, fire(5400)},
        {"exactly the threshold", [](auto&, auto&) {}, fire(5400)},
        {"cooldown just over", [](auto& r, auto& c) { c.lastFiredAt[r.id] = c.now.addSecs(-7200); }, fire(5400)},
        {"last fire in the future", [](auto& r, auto& c) { c.lastFiredAt[r.id] = c.now.addSecs(10); },
         suppressed(R::withinCooldown)},
        {"another rule's fire time", [](auto&, auto& c) { c.lastFiredAt[QUuid::createUuid()] = c.now; }, fire(5400)},
        {"fired in another session",
         [](auto& r, auto& c) { c.firedSessionKeys.insert(RuleEngine::sessionKey(r.id, QUuid::createUuid())); },
         fire(5400)},
        {"window 22-6 at 23:30",
         [](auto& r, auto& c) {
             r.activeTimeWindow = TimeWindow{22, 6};
             // Only `now` moves; the session keeps its 5400 s, so a fire still reports that
             // number.
             c.now = localTime(23, 30);
         },
         fire(5400)},
        {"window 22-6 at 05:59",
         [](auto& r, auto& c) {
             r.activeTimeWindow = TimeWindow{22, 6};
             c.now = localTime(5, 59);
         },
         fire(5400)},
        {"window 22-6 at 06:00",
         [](auto& r, auto& c) {
             // The window goes by the hour, with its end left out: 05:59 has hour 5 and is inside,
             // 06:00 has hour 6 and is not.
             r.activeTimeWindow = TimeWindow{22, 6};
             c.now = localTime(6, 0);
         },
         suppressed(R::outsideTimeWindow)},
        {"window 22-6 at 21:59",
         [](auto& r, auto& c) {
             r.activeTimeWindow = TimeWindow{22, 6};
             c.now = localTime(21, 59);
         },
         suppressed(R::outsideTimeWindow)},
        {"window 12-12",
         [](auto& r, auto&) {
             // Equal hours make an empty window, not a whole day, so the rule is held back even at
             // 12:00.
             r.activeTimeWindow = TimeWindow{12, 12};
         },
         suppressed(R::outsideTimeWindow)},
    });
}

// Each matching row leaves a single way to match: the identifier as a whole, a name contained in
// the application name or window title, or a domain contained in the title.
TEST(RuleEngine, ApplicationRulesMatchTheOpenSession)
{
    using R = SuppressionReason;
    // Clears the `firefox` identifier first, or the starting match would hide the result of the
    // row. `set` is captured by copy because the returned change outlives this call. It reads the
    // open session, so the row without one can't use it.
    const auto matchOnly = [](auto set) {
        return [set](AccountabilityRule& r, RuleEvaluationContext& c) {
            r.trigger.bundleIdentifiers.clear();
            set(r.trigger, *c.currentSession);
        };
    };
    expectCases({
        {"no open session", [](auto&, auto& c) { c.currentSession.reset(); }, suppressed(R::noMatch)},
        {"identity ignoring case", matchOnly([](RuleTrigger& t, ActivitySession& s) {
             t.bundleIdentifiers = {QStringLiteral("com.apple.Safari")};
             s.bundleIdentifier = QStringLiteral("COM.APPLE.SAFARI");
         }),
         fire(5400)},
        {"identity is whole-string", matchOnly([](RuleTrigger& t, ActivitySession& s) {
             t.bundleIdentifiers = {QStringLiteral("com.apple.Safari")};
             s.bundleIdentifier = QStringLiteral("com.apple.Safari.WebApp");
         }),
         suppressed(R::noMatch)},
        {"name contained, any case", matchOnly([](RuleTrigger& t, ActivitySession& s) {
             t.applicationNames = {QStringLiteral("youtube")};
             s.applicationName = QStringLiteral("YouTube Music");
         }),
         fire(5400)},
        {"name found in the title", matchOnly([](RuleTrigger& t, ActivitySession& s) {
             t.applicationNames = {QStringLiteral("YouTube")};
             // The application name is still "Firefox", so the match can only come from the title.
             s.windowTitle = QStringLiteral("Cats - YouTube - Mozilla Firefox");
         }),
         fire(5400)},
        {"domain in the title", matchOnly([](RuleTrigger& t, ActivitySession& s) {
             t.domains = {QStringLiteral("YouTube.com")};
             s.windowTitle = QStringLiteral("https://www.youtube.com/watch");
         }),
         fire(5400)},
        {"domain without a title",
         matchOnly([](RuleTrigger& t, ActivitySession&) { t.domains = {QStringLiteral("youtube.com")}; }),
         suppressed(R::noMatch)},
        // An empty entry is in every text: it must not match every application.
        {"empty name and domain", matchOnly([](RuleTrigger& t, ActivitySession&) {
             t.applicationNames = {QString()};
             t.domains = {QString()};
         }),
         suppressed(R::noMatch)},
    });
}

// The starting session of 5400 s stays in the context, so a fire with 3000 shows that the day's
// category total is what gets measured and reported. The threshold of 45 minutes is 2700 s, which
// makes 2699 fall just short.
TEST(RuleEngine, CategoryRulesUseTodaysTotal)
{
    using R = SuppressionReason;
    const auto categoryRule = [] {
        AccountabilityRule rule = firefoxRule();
        // The `firefox` identifier is kept, so the noMatch rows also show that a category rule
        // doesn't fall back on the open application.
        rule.trigger.kind = RuleTrigger::Kind::category;
        rule.trigger.category = AppCategory::entertainment;
        rule.trigger.thresholdMinutes = 45;
        return rule;
    };
    expectCases(
        {
            {"total over the threshold",
             [](auto&, auto& c) {
                 c.categoryDurations = {{AppCategory::entertainment, 3000}};
             },
             fire(3000)},
            {"no session of the category today",
             [](auto&, auto& c) {
                 c.categoryDurations = {{AppCategory::browsing, 9000}};
             },
             suppressed(R::noMatch)},
            {"category absent",
             [](auto& r, auto& c) {
                 r.trigger.category.reset();
                 c.categoryDurations = {{AppCategory::entertainment, 9000}};
             },
             suppressed(R::noMatch)},
            {"below the threshold",
             [](auto&, auto& c) {
                 c.categoryDurations = {{AppCategory::entertainment, 2699}};
             },
             suppressed(R::belowThreshold)},
            // Without an open session the once-per-session test is skipped.
            {"no session, keys present",
             [](auto& r, auto& c) {
                 c.categoryDurations = {{AppCategory::entertainment, 3000}};
                 // Must come before the reset, since the key is built from the session's id.
                 c.firedSessionKeys.insert(RuleEngine::sessionKey(r.id, c.currentSession->id));
                 c.currentSession.reset();
             },
             fire(3000)},
        },
        categoryRule);
}

// The order of the list decides: `a` is disabled and passed over, and `b` wins although `c` has
// the far lower threshold. With no firing rule the result is empty.
TEST(RuleEngine, FirstFireTakesTheFirstFiringRuleInOrder)
{
    AccountabilityRule a = firefoxRule();
    a.enabled = false;
    AccountabilityRule b = firefoxRule();
    AccountabilityRule c = firefoxRule();
    c.trigger.thresholdMinutes = 1;
    const RuleEvaluationContext context = firingContext();

    const auto first = RuleEngine::firstFire({a, b, c}, context);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, b);
    EXPECT_EQ(first->second, 5400);
    EXPECT_FALSE(RuleEngine::firstFire({a}, context));

    // The list form gives a decision for every rule in the order given, and doesn't end at the
    // first fire.
    const QList<RuleDecision> decisions = RuleEngine::evaluate({a, b, c}, context);
    EXPECT_EQ(decisions, QList<RuleDecision>(
                             {{a, suppressed(SuppressionReason::ruleDisabled)}, {b, fire(5400)}, {c, fire(5400)}}));
}

TEST(RuleEngine, SessionKeysAndReasonNames)
{
    const QUuid rule = QUuid::fromString(QStringLiteral("{6f1c2c4b-1f53-4d5e-9b0e-2b7a1c6d9e01}"));
    const QUuid session = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
    const QString key = RuleEngine::sessionKey(rule, session);
    EXPECT_EQ(key, QStringLiteral("6F1C2C4B-1F53-4D5E-9B0E-2B7A1C6D9E01:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    // Two ids of 36 characters without braces and one colon: 36 + 1 + 36 = 73. Keys are looked up
    // as text, so letter case and the order of the ids matter.
    EXPECT_EQ(key.size(), 73);

    for (SuppressionReason reason : Json::allCases<SuppressionReason>())
        EXPECT_EQ(SuppressionReasons::fromRawValue(SuppressionReasons::rawValue(reason)), reason);
    EXPECT_EQ(SuppressionReasons::rawValue(SuppressionReason::alreadyFiredThisSession),
              QStringLiteral("alreadyFiredThisSession"));
    EXPECT_FALSE(SuppressionReasons::fromRawValue(QStringLiteral("NoMatch")));
    EXPECT_EQ(fire(10), fire(10));
    EXPECT_NE(fire(10), fire(11));
    EXPECT_NE(fire(10), suppressed(SuppressionReason::noMatch));
}

} // namespace
