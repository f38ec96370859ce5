#pragma once

class AppCoordinator;
class QDialog;
class QWidget;

namespace SettingsSheet {

// Shows a sheet (a dialog whose parent is the page that owns it) over that page's window: window-modal, opened without
// a nested event loop, drawn in the theme and accent of the settings snapshot. Escape and the title bar's close reject
// it.
void present(QDialog* sheet, QWidget* owner, AppCoordinator* coordinator);

} // namespace SettingsSheet
