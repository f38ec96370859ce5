/*
 * Converts permission states to and from stored names, and derives a state from a yes-or-no system
 * check.
 */
#include "models/PermissionState.h"

namespace PermissionStates {

QString rawValue(PermissionState state)
{
    return Json::enumName(state);
}

std::optional<PermissionState> fromRawValue(const QString& raw)
{
    return Json::enumFromName<PermissionState>(raw);
}

PermissionState resolve(bool granted, bool requestedBefore)
{
    // A grant wins even with no earlier request.
    if (granted)
        return PermissionState::granted;
    return requestedBefore ? PermissionState::denied : PermissionState::notRequested;
}

} // namespace PermissionStates
