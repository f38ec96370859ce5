#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// The voice in which the companion writes.
enum class CompanionPersona
{
    classic,
    deadpanRoommate,
    doomedCreature,
    judgmentalAnimal,
    allergicToSincerity
};

template <> struct Json::EnumTraits<CompanionPersona>
{
    static constexpr std::array cases{
        std::pair{CompanionPersona::classic, "classic"},
        std::pair{CompanionPersona::deadpanRoommate, "deadpanRoommate"},
        std::pair{CompanionPersona::doomedCreature, "doomedCreature"},
        std::pair{CompanionPersona::judgmentalAnimal, "judgmentalAnimal"},
        std::pair{CompanionPersona::allergicToSincerity, "allergicToSincerity"},
    };
};

namespace CompanionPersonas {

QString rawValue(CompanionPersona persona);
// Exact, case-sensitive match of a stored value.
std::optional<CompanionPersona> fromRawValue(const QString& raw);
// Declaration order.
QList<CompanionPersona> allCases();
QString displayName(CompanionPersona persona);
QString tagline(CompanionPersona persona);
// An example of the voice, shown exactly as written.
QString sampleLine(CompanionPersona persona);

} // namespace CompanionPersonas
