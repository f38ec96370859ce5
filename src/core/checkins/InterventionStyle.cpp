/*
 * Converts check-in tones to and from their stored names through the shared Json::EnumTraits
 * table.
 */
#include "checkins/InterventionStyle.h"

namespace InterventionStyles {

std::optional<InterventionStyle> fromRawValue(const QString& raw)
{
    return Json::enumFromName<InterventionStyle>(raw);
}

QString rawValue(InterventionStyle style)
{
    return Json::enumName(style);
}

} // namespace InterventionStyles
