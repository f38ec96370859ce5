#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// The user's reaction to a check-in.
enum class InterventionOutcome
{
    accepted,
    dismissed,
    contextCorrected,
    snoozed,
    ignored
};

template <> struct Json::EnumTraits<InterventionOutcome>
{
    static constexpr std::array cases{
        std::pair{InterventionOutcome::accepted, "accepted"},
        std::pair{InterventionOutcome::dismissed, "dismissed"},
        std::pair{InterventionOutcome::contextCorrected, "contextCorrected"},
        std::pair{InterventionOutcome::snoozed, "snoozed"},
        std::pair{InterventionOutcome::ignored, "ignored"},
    };
};

namespace InterventionOutcomes {

QString rawValue(InterventionOutcome outcome);
// Exact match of a stored value; anything else gives nothing.
std::optional<InterventionOutcome> fromRawValue(const QString& raw);

} // namespace InterventionOutcomes
