#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// Why a rule does not fire. Declared in this order; the rule engine tests them in another.
enum class SuppressionReason
{
    observationPaused,
    doNotDisturbMode,
    temporarySuppression,
    ruleDisabled,
    modeExcluded,
    outsideTimeWindow,
    withinCooldown,
    alreadyFiredThisSession,
    belowThreshold,
    noMatch
};

template <> struct Json::EnumTraits<SuppressionReason>
{
    static constexpr std::array cases{
        std::pair{SuppressionReason::observationPaused, "observationPaused"},
        std::pair{SuppressionReason::doNotDisturbMode, "doNotDisturbMode"},
        std::pair{SuppressionReason::temporarySuppression, "temporarySuppression"},
        std::pair{SuppressionReason::ruleDisabled, "ruleDisabled"},
        std::pair{SuppressionReason::modeExcluded, "modeExcluded"},
        std::pair{SuppressionReason::outsideTimeWindow, "outsideTimeWindow"},
        std::pair{SuppressionReason::withinCooldown, "withinCooldown"},
        std::pair{SuppressionReason::alreadyFiredThisSession, "alreadyFiredThisSession"},
        std::pair{SuppressionReason::belowThreshold, "belowThreshold"},
        std::pair{SuppressionReason::noMatch, "noMatch"},
    };
};

namespace SuppressionReasons {

// The case name, which is how a reason is shown.
QString rawValue(SuppressionReason reason);
// Exact match of a case name; anything else gives nothing.
std::optional<SuppressionReason> fromRawValue(const QString& raw);

} // namespace SuppressionReasons
