/*
 * Judges rules against a snapshot of the moment and says for each one whether it fires or what
 * holds it back. The public functions all go through evaluateIn, which runs a fixed chain of tests
 * and asks matchedDuration how long the trigger has matched. One SystemZone is shared by a pass
 * over the rules. Nothing is remembered between calls: the caller must supply fire times and
 * session keys in the context and update them after a fire.
 */
#include "checkins/RuleEngine.h"

#include <QTimeZone>

#include "util/Uuids.h"

namespace {

// How long the rule's trigger has matched, or nothing when it does not match at all.
std::optional<double> matchedDuration(const RuleTrigger& trigger, const RuleEvaluationContext& context)
{
    // A category trigger looks only at the category totals and needs no open session. A trigger
    // without a category, or a category without a total, counts as no match.
    if (trigger.kind == RuleTrigger::Kind::category) {
        if (!trigger.category)
            return std::nullopt;
        const auto it = context.categoryDurations.find(*trigger.category);
        if (it == context.categoryDurations.end())
            return std::nullopt;
        return it->second;
    }

    if (!context.currentSession)
        return std::nullopt;
    const ActivitySession& session = *context.currentSession;
    // Both sides are lower-cased before comparing, so an entry "YouTube" matches the title "Live -
    // youtube".
    const QString name = session.applicationName.toLower();
    const QString identity = session.bundleIdentifier.toLower();
    const QString title = session.windowTitle.value_or(QString()).toLower();
    // An empty entry is contained in every text; it must not make a rule match every application.
    for (const QString& entry : trigger.applicationNames) {
        const QString needle = entry.toLower();
        if (!needle.isEmpty() && (name.contains(needle) || title.contains(needle)))
            return session.durationSeconds;
    }
    // Identities must be equal as a whole, unlike the names above, which match as parts of the
    // application name or title.
    for (const QString& entry : trigger.bundleIdentifiers)
        if (entry.toLower() == identity)
            return session.durationSeconds;
    // Domains are looked for in the window title only, so an entry matches just when the title
    // itself contains it.
    for (const QString& entry : trigger.domains)
        if (!entry.isEmpty() && title.contains(entry.toLower()))
            return session.durationSeconds;
    return std::nullopt;
}

// The system zone is looked up once per pass over the rules: each lookup checks the zone file on disk.
class SystemZone
{
public:
    const QTimeZone& get()
    {
        // Filled on first use, so a pass in which no rule reaches its time-window test reads no
        // zone at all.
        if (!m_zone)
            m_zone = QTimeZone::systemTimeZone();
        return *m_zone;
    }

private:
    std::optional<QTimeZone> m_zone;
};

// The first test that fails supplies the reason, so the order decides what is reported: conditions
// that hold for all rules come first, then the rule's own settings, then the match, then the fire
// history. A disabled rule during a pause reports observationPaused, not ruleDisabled.
RuleOutcome evaluateIn(const AccountabilityRule& rule, const RuleEvaluationContext& context, SystemZone& zone)
{
    using R = SuppressionReason;
    if (context.observationPaused)
        return RuleOutcome::suppressed(R::observationPaused);
    if (context.currentMode == CoachMode::doNotDisturb)
        return RuleOutcome::suppressed(R::doNotDisturbMode);
    // The end is exclusive: when now equals suppressionUntil, the suppression is over.
    if (context.suppressionUntil && *context.suppressionUntil > context.now)
        return RuleOutcome::suppressed(R::temporarySuppression);
    if (!rule.enabled)
        return RuleOutcome::suppressed(R::ruleDisabled);
    if (rule.excludedModes.count(context.currentMode))
        return RuleOutcome::suppressed(R::modeExcluded);
    if (rule.activeTimeWindow && !rule.activeTimeWindow->contains(context.now, zone.get()))
        return RuleOutcome::suppressed(R::outsideTimeWindow);
    const std::optional<double> duration = matchedDuration(rule.trigger, context);
    if (!duration)
        return RuleOutcome::suppressed(R::noMatch);
    // Reaching the threshold is enough. With 15 minutes the limit is 900 seconds: 899.9 is
    // suppressed and 900 goes on.
    if (*duration < double(rule.trigger.thresholdMinutes) * 60.0)
        return RuleOutcome::suppressed(R::belowThreshold);
    // A rule without an entry has no recorded fire and skips the cooldown. With 30 minutes, 1799
    // seconds since the last fire suppresses and 1800 passes.
    if (const auto it = context.lastFiredAt.find(rule.id); it != context.lastFiredAt.end()) {
        // A last fire in the future (a clock set back) also counts as within the cooldown.
        const double since = double(it->second.msecsTo(context.now)) / 1000.0;
        if (since < double(rule.cooldownMinutes) * 60.0)
            return RuleOutcome::suppressed(R::withinCooldown);
    }
    // Applies to category rules too, whenever a session is open. Without one there is no key to
    // test, and only the cooldown limits repeats.
    if (context.currentSession &&
        context.firedSessionKeys.count(RuleEngine::sessionKey(rule.id, context.currentSession->id)))
        return RuleOutcome::suppressed(R::alreadyFiredThisSession);
    return RuleOutcome::fire(*duration);
}

} // namespace

namespace RuleEngine {

RuleOutcome evaluate(const AccountabilityRule& rule, const RuleEvaluationContext& context)
{
    SystemZone zone;
    return evaluateIn(rule, context, zone);
}

QList<RuleDecision> evaluate(const QList<AccountabilityRule>& rules, const RuleEvaluationContext& context)
{
    QList<RuleDecision> decisions;
    decisions.reserve(rules.size());
    SystemZone zone;
    for (const AccountabilityRule& rule : rules)
        decisions.append(RuleDecision{rule, evaluateIn(rule, context, zone)});
    return decisions;
}

std::optional<std::pair<AccountabilityRule, double>> firstFire(const QList<AccountabilityRule>& rules,
                                                               const RuleEvaluationContext& context)
{
    SystemZone zone;
    for (const AccountabilityRule& rule : rules) {
        const RuleOutcome outcome = evaluateIn(rule, context, zone);
        // The list order is the priority. The pair holds a copy of the rule, so it stays valid
        // after the list is gone.
        if (outcome.kind == RuleOutcome::Kind::fire)
            return std::make_pair(rule, outcome.durationSeconds);
    }
    return std::nullopt;
}

// InterventionService finds the keys of a session by their ending, so the session id must stay
// last.
QString sessionKey(const QUuid& ruleID, const QUuid& sessionID)
{
    return Uuids::toText(ruleID) + QLatin1Char(':') + Uuids::toText(sessionID);
}

} // namespace RuleEngine
