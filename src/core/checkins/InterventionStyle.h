#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// The tone of a rule's check-ins.
enum class InterventionStyle
{
    gentle,
    direct,
    playful
};

template <> struct Json::EnumTraits<InterventionStyle>
{
    static constexpr std::array cases{
        std::pair{InterventionStyle::gentle, "gentle"},
        std::pair{InterventionStyle::direct, "direct"},
        std::pair{InterventionStyle::playful, "playful"},
    };
};

namespace InterventionStyles {

// Exact match of a stored value ("gentle", "direct", "playful"); anything else gives nothing.
std::optional<InterventionStyle> fromRawValue(const QString& raw);
QString rawValue(InterventionStyle style);

} // namespace InterventionStyles
