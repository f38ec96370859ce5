#include "checkins/RuleEngine.h"

#include <QTimeZone>

#include "util/Uuids.h"

namespace {

// How long the rule's trigger has matched, or nothing when it does not match at all.
std::optional<double> matchedDuration(const RuleTrigger& trigger, const RuleEvaluationContext& context)
{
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
    const QString name = session.applicationName.toLower();
    const QString identity = session.bundleIdentifier.toLower();
    const QString title = session.windowTitle.value_or(QString()).toLower();
    // An empty entry is contained in every text; it must not make a rule match every application.
    for (const QString& entry : trigger.applicationNames) {
        const QString needle = entry.toLower();
        if (!needle.isEmpty() && (name.contains(needle) || title.contains(needle)))
            return session.durationSeconds;
    }
    for (const QString& entry : trigger.bundleIdentifiers)
        if (entry.toLower() == identity)
            return session.durationSeconds;
    for (const QString& entry : trigger.domains)
        if (!entry.isEmpty() && title.contains(entry.toLower()))
            return session.durationSeconds;
    return std::nullopt;
}

} // namespace

namespace RuleEngine {

RuleOutcome evaluate(const AccountabilityRule& rule, const RuleEvaluationContext& context)
{
    using R = SuppressionReason;
    if (context.observationPaused)
        return RuleOutcome::suppressed(R::observationPaused);
    if (context.currentMode == CoachMode::doNotDisturb)
        return RuleOutcome::suppressed(R::doNotDisturbMode);
    if (context.suppressionUntil && *context.suppressionUntil > context.now)
        return RuleOutcome::suppressed(R::temporarySuppression);
    if (!rule.enabled)
        return RuleOutcome::suppressed(R::ruleDisabled);
    if (rule.excludedModes.count(context.currentMode))
        return RuleOutcome::suppressed(R::modeExcluded);
    if (rule.activeTimeWindow && !rule.activeTimeWindow->contains(context.now, QTimeZone::systemTimeZone()))
        return RuleOutcome::suppressed(R::outsideTimeWindow);
    const std::optional<double> duration = matchedDuration(rule.trigger, context);
    if (!duration)
        return RuleOutcome::suppressed(R::noMatch);
    if (*duration < double(rule.trigger.thresholdMinutes) * 60.0)
        return RuleOutcome::suppressed(R::belowThreshold);
    if (const auto it = context.lastFiredAt.find(rule.id); it != context.lastFiredAt.end()) {
        // A last fire in the future (a clock set back) also counts as within the cooldown.
        const double since = double(it->second.msecsTo(context.now)) / 1000.0;
        if (since < double(rule.cooldownMinutes) * 60.0)
            return RuleOutcome::suppressed(R::withinCooldown);
    }
    if (context.currentSession && context.firedSessionKeys.count(sessionKey(rule.id, context.currentSession->id)))
        return RuleOutcome::suppressed(R::alreadyFiredThisSession);
    return RuleOutcome::fire(*duration);
}

QList<RuleDecision> evaluate(const QList<AccountabilityRule>& rules, const RuleEvaluationContext& context)
{
    QList<RuleDecision> decisions;
    decisions.reserve(rules.size());
    for (const AccountabilityRule& rule : rules)
        decisions.append(RuleDecision{rule, evaluate(rule, context)});
    return decisions;
}

std::optional<std::pair<AccountabilityRule, double>> firstFire(const QList<AccountabilityRule>& rules,
                                                               const RuleEvaluationContext& context)
{
    for (const AccountabilityRule& rule : rules) {
        const RuleOutcome outcome = evaluate(rule, context);
        if (outcome.kind == RuleOutcome::Kind::fire)
            return std::make_pair(rule, outcome.durationSeconds);
    }
    return std::nullopt;
}

QString sessionKey(const QUuid& ruleID, const QUuid& sessionID)
{
    return Uuids::toText(ruleID) + QLatin1Char(':') + Uuids::toText(sessionID);
}

} // namespace RuleEngine
