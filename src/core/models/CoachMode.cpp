/*
 * Maps modes to their stored names and back through the EnumTraits table in the header, and
 * supplies the label for each. A new mode needs both a table entry and a case in displayName.
 */
#include "models/CoachMode.h"

namespace CoachModes {

QString rawValue(CoachMode mode)
{
    return Json::enumName(mode);
}

std::optional<CoachMode> fromRawValue(const QString& raw)
{
    return Json::enumFromName<CoachMode>(raw);
}

QList<CoachMode> allCases()
{
    return Json::allCases<CoachMode>();
}

QString displayName(CoachMode mode)
{
    switch (mode) {
    case CoachMode::openEnded:
        return QStringLiteral("Open-ended");
    case CoachMode::focus:
        return QStringLiteral("Focus");
    case CoachMode::studying:
        return QStringLiteral("Studying");
    case CoachMode::relaxing:
        return QStringLiteral("Relaxing");
    case CoachMode::exercising:
        return QStringLiteral("Exercising");
    case CoachMode::doNotDisturb:
        return QStringLiteral("Do Not Disturb");
    }
    // Only a value outside the enumerators gets here.
    return QString();
}

} // namespace CoachModes
