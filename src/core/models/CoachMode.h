#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// What the user is doing right now.
enum class CoachMode
{
    openEnded,
    focus,
    studying,
    relaxing,
    exercising,
    doNotDisturb
};

template <> struct Json::EnumTraits<CoachMode>
{
    static constexpr std::array cases{
        std::pair{CoachMode::openEnded, "openEnded"},   std::pair{CoachMode::focus, "focus"},
        std::pair{CoachMode::studying, "studying"},     std::pair{CoachMode::relaxing, "relaxing"},
        std::pair{CoachMode::exercising, "exercising"}, std::pair{CoachMode::doNotDisturb, "doNotDisturb"},
    };
};

namespace CoachModes {

// The stored value ("openEnded", ...).
QString rawValue(CoachMode mode);
// Exact, case-sensitive match of a stored value.
std::optional<CoachMode> fromRawValue(const QString& raw);
// Declaration order.
QList<CoachMode> allCases();
QString displayName(CoachMode mode);

} // namespace CoachModes
