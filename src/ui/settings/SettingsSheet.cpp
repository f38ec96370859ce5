/*
 * Gives a dialog the theme and accent of the current settings snapshot, then opens it without
 * blocking the caller.
 */
#include "settings/SettingsSheet.h"

#include <QDialog>

#include "coordinator/AppCoordinator.h"
#include "settings/SettingsStyle.h"
#include "theme/Theme.h"

namespace SettingsSheet {

void present(QDialog* sheet, QWidget* owner, AppCoordinator* coordinator)
{
    const AppSettings& snapshot = coordinator->state().settingsSnapshot;
    Theme::apply(sheet, ThemePreferences::forID(snapshot.themePreference));
    Theme::setAccent(sheet, AccentChoices::forID(snapshot.accentChoice));
    // tint derives its colours from the sheet's theme and accent, so both have to be applied
    // before it.
    SettingsStyle::tint(sheet);
    Q_UNUSED(owner);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

} // namespace SettingsSheet
