#pragma once

#include "checkins/SuppressionReason.h"

// The verdict on one rule: it fires with the matched seconds, or it is suppressed for a reason.
struct RuleOutcome
{
    enum class Kind
    {
        fire,
        suppressed
    };

    static RuleOutcome fire(double durationSeconds)
    {
        return {Kind::fire, durationSeconds, SuppressionReason::noMatch};
    }
    static RuleOutcome suppressed(SuppressionReason reason) { return {Kind::suppressed, 0, reason}; }

    Kind kind = Kind::suppressed;
    // Only for fire.
    double durationSeconds = 0;
    // Only for suppressed.
    SuppressionReason reason = SuppressionReason::noMatch;

    friend bool operator==(const RuleOutcome& a, const RuleOutcome& b)
    {
        if (a.kind != b.kind)
            return false;
        return a.kind == Kind::fire ? a.durationSeconds == b.durationSeconds : a.reason == b.reason;
    }
};
