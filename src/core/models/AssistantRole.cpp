/*
 * Maps roles to their stored names and back through the EnumTraits table in the header, and
 * supplies the wording shown to the user. A new role needs a table entry and a case in both
 * switches.
 */
#include "models/AssistantRole.h"

namespace AssistantRoles {

QString rawValue(AssistantRole role)
{
    return Json::enumName(role);
}

std::optional<AssistantRole> fromRawValue(const QString& raw)
{
    return Json::enumFromName<AssistantRole>(raw);
}

QList<AssistantRole> allCases()
{
    return Json::allCases<AssistantRole>();
}

QString displayName(AssistantRole role)
{
    switch (role) {
    case AssistantRole::accountabilityPartner:
        return QStringLiteral("Accountability partner");
    case AssistantRole::tutor:
        return QStringLiteral("Tutor");
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return QString();
}

QString tagline(AssistantRole role)
{
    switch (role) {
    case AssistantRole::accountabilityPartner:
        return QStringLiteral("Keeps you on track with your goals \u2014 gentle check-ins, not judgment.");
    case AssistantRole::tutor:
        return QStringLiteral(
            "Explains whatever you're learning at your level, building on what you already understand.");
    }
    return QString();
}

} // namespace AssistantRoles
