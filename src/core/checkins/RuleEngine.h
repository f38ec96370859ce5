#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

#include "checkins/AccountabilityRule.h"
#include "checkins/RuleDecision.h"
#include "checkins/RuleEvaluationContext.h"
#include "checkins/RuleOutcome.h"

// Decides for one moment whether check-in rules fire, and why not. Pure functions over the context; the only outside
// read is the system time zone for the hour test.
namespace RuleEngine {

RuleOutcome evaluate(const AccountabilityRule& rule, const RuleEvaluationContext& context);
// One decision per rule, in the given order.
QList<RuleDecision> evaluate(const QList<AccountabilityRule>& rules, const RuleEvaluationContext& context);
// The first rule in order that fires, with its matched seconds; later rules are not evaluated.
std::optional<std::pair<AccountabilityRule, double>> firstFire(const QList<AccountabilityRule>& rules,
                                                               const RuleEvaluationContext& context);
// "<RULE-UUID>:<SESSION-UUID>" in upper-case canonical form: a rule fires at most once per activity session.
QString sessionKey(const QUuid& ruleID, const QUuid& sessionID);

} // namespace RuleEngine
