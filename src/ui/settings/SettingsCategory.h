#pragma once

#include <QList>
#include <QString>

#include <optional>

// The settings window's categories, in sidebar order.
enum class SettingsCategory
{
    appearance,
    companion,
    checkIns,
    connections,
    memoryPrivacy,
    cloudSync,
    advanced
};

namespace SettingsCategories {

QList<SettingsCategory> allCases();
// The case name, which identifies the category.
QString rawValue(SettingsCategory category);
std::optional<SettingsCategory> fromRawValue(const QString& raw);
QString title(SettingsCategory category);
// The symbol name of its sidebar row.
QString symbol(SettingsCategory category);

} // namespace SettingsCategories
