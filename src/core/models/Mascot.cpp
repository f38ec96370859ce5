/*
 * Turns mascots into stored ids and labels and back, leaving the id conversions to the Json
 * helpers.
 */
#include "models/Mascot.h"

namespace Mascots {

QString rawValue(Mascot mascot)
{
    return Json::enumName(mascot);
}

std::optional<Mascot> fromRawValue(const QString& raw)
{
    return Json::enumFromName<Mascot>(raw);
}

QList<Mascot> allCases()
{
    return Json::allCases<Mascot>();
}

QString displayName(Mascot mascot)
{
    switch (mascot) {
    case Mascot::tobbin:
        return QStringLiteral("Tobbin (crab)");
    case Mascot::mouse:
        return QStringLiteral("Mouse");
    case Mascot::axolotl:
        return QStringLiteral("Axolotl");
    }
    // Reached only by a value outside the enumerators, which gets a null string.
    return QString();
}

Mascot userFacing(const QString& id)
{
    return id == QLatin1String("axolotl") ? Mascot::axolotl : Mascot::mouse;
}

} // namespace Mascots
