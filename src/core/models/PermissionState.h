#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// Where a system permission stands.
enum class PermissionState
{
    notRequested,
    granted,
    denied
};

template <> struct Json::EnumTraits<PermissionState>
{
    static constexpr std::array cases{
        std::pair{PermissionState::notRequested, "notRequested"},
        std::pair{PermissionState::granted, "granted"},
        std::pair{PermissionState::denied, "denied"},
    };
};

namespace PermissionStates {

QString rawValue(PermissionState state);
// Exact, case-sensitive match of a stored value.
std::optional<PermissionState> fromRawValue(const QString& raw);
// For a permission whose system check only answers granted or not: a refusal after an earlier
// request is a denial, a refusal without one means nobody asked yet.
PermissionState resolve(bool granted, bool requestedBefore);

} // namespace PermissionStates
