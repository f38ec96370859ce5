#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// The buddy's pixel-art mascots. The crab is only the start-up sprite; users choose the mouse or the axolotl.
enum class Mascot
{
    tobbin,
    mouse,
    axolotl
};

template <> struct Json::EnumTraits<Mascot>
{
    static constexpr std::array cases{
        std::pair{Mascot::tobbin, "tobbin"},
        std::pair{Mascot::mouse, "mouse"},
        std::pair{Mascot::axolotl, "axolotl"},
    };
};

namespace Mascots {

QString rawValue(Mascot mascot);
// Exact, case-sensitive match of a stored id.
std::optional<Mascot> fromRawValue(const QString& raw);
// Declaration order.
QList<Mascot> allCases();
QString displayName(Mascot mascot);
// The selectable mascot a stored id shows: the axolotl for exactly "axolotl", the mouse for anything else.
Mascot userFacing(const QString& id);

} // namespace Mascots
