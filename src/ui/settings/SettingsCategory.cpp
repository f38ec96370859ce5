/*
 * Maps the settings categories to their ordered list, raw names, shown titles and symbol names.
 * The three forward lookups are separate switches, while the reverse lookup walks the ordered list
 * and compares raw names. A new category therefore needs an entry in the list as well as a case in
 * each switch; without the list entry it has a name but cannot be found by it.
 */
#include "settings/SettingsCategory.h"

namespace SettingsCategories {

// The list is written by hand in the order of the enum; a category left out here still compiles.
QList<SettingsCategory> allCases()
{
    return {SettingsCategory::appearance,  SettingsCategory::companion,     SettingsCategory::checkIns,
            SettingsCategory::connections, SettingsCategory::memoryPrivacy, SettingsCategory::cloudSync,
            SettingsCategory::advanced};
}

QString rawValue(SettingsCategory category)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // at a missing case.
    switch (category) {
    case SettingsCategory::appearance:
        return QStringLiteral("appearance");
    case SettingsCategory::companion:
        return QStringLiteral("companion");
    case SettingsCategory::checkIns:
        return QStringLiteral("checkIns");
    case SettingsCategory::connections:
        return QStringLiteral("connections");
    case SettingsCategory::memoryPrivacy:
        return QStringLiteral("memoryPrivacy");
    case SettingsCategory::cloudSync:
        return QStringLiteral("cloudSync");
    case SettingsCategory::advanced:
        return QStringLiteral("advanced");
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return QString();
}

// The match is exact and case-sensitive: "checkIns" gives checkIns, while "checkins" or an unknown
// name gives nullopt.
std::optional<SettingsCategory> fromRawValue(const QString& raw)
{
    for (SettingsCategory category : allCases()) {
        if (rawValue(category) == raw)
            return category;
    }
    return std::nullopt;
}

// Titles are not keys: cloudSync reads "Sync between computers", which fromRawValue does not
// accept.
QString title(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::appearance:
        return QStringLiteral("Appearance");
    case SettingsCategory::companion:
        return QStringLiteral("Companion");
    case SettingsCategory::checkIns:
        return QStringLiteral("Check-ins");
    case SettingsCategory::connections:
        return QStringLiteral("Connections");
    case SettingsCategory::memoryPrivacy:
        return QStringLiteral("Memory & Privacy");
    case SettingsCategory::cloudSync:
        return QStringLiteral("Sync between computers");
    case SettingsCategory::advanced:
        return QStringLiteral("Advanced");
    }
    return QString();
}

// SettingsSymbolView::paint has a branch for each of these names; one without a branch would show
// there as a plain dot.
QString symbol(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::appearance:
        return QStringLiteral("paintbrush");
    case SettingsCategory::companion:
        return QStringLiteral("pawprint");
    case SettingsCategory::checkIns:
        return QStringLiteral("bell.badge");
    case SettingsCategory::connections:
        return QStringLiteral("link");
    case SettingsCategory::memoryPrivacy:
        return QStringLiteral("brain.head.profile");
    case SettingsCategory::cloudSync:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case SettingsCategory::advanced:
        return QStringLiteral("gearshape.2");
    }
    return QString();
}

} // namespace SettingsCategories
