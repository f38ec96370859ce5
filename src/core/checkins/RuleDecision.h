#pragma once

#include "checkins/AccountabilityRule.h"
#include "checkins/RuleOutcome.h"

// One rule and its verdict.
struct RuleDecision
{
    AccountabilityRule rule;
    RuleOutcome outcome;

    friend bool operator==(const RuleDecision&, const RuleDecision&) = default;
};
