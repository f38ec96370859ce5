/*
 * Converts reactions to and from their stored names, both ways through the one Json::EnumTraits
 * table.
 */
#include "checkins/InterventionOutcome.h"

namespace InterventionOutcomes {

QString rawValue(InterventionOutcome outcome)
{
    return Json::enumName(outcome);
}

std::optional<InterventionOutcome> fromRawValue(const QString& raw)
{
    return Json::enumFromName<InterventionOutcome>(raw);
}

} // namespace InterventionOutcomes
