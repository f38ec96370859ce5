/*
 * Converts reasons to and from their case names through the one table in
 * Json::EnumTraits<SuppressionReason>.
 */
#include "checkins/SuppressionReason.h"

namespace SuppressionReasons {

QString rawValue(SuppressionReason reason)
{
    return Json::enumName(reason);
}

std::optional<SuppressionReason> fromRawValue(const QString& raw)
{
    return Json::enumFromName<SuppressionReason>(raw);
}

} // namespace SuppressionReasons
