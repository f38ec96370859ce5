#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// A job of the companion the user switched on; the user holds a set of them (possibly empty).
enum class AssistantRole
{
    accountabilityPartner,
    tutor
};

template <> struct Json::EnumTraits<AssistantRole>
{
    static constexpr std::array cases{
        std::pair{AssistantRole::accountabilityPartner, "accountabilityPartner"},
        std::pair{AssistantRole::tutor, "tutor"},
    };
};

namespace AssistantRoles {

QString rawValue(AssistantRole role);
// Exact, case-sensitive match of a stored value.
std::optional<AssistantRole> fromRawValue(const QString& raw);
// Declaration order.
QList<AssistantRole> allCases();
QString displayName(AssistantRole role);
// The one-line description on the role's selection card.
QString tagline(AssistantRole role);

} // namespace AssistantRoles
