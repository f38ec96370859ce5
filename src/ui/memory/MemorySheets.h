#pragma once

#include <functional>

class QDialog;
class QWidget;
class AppCoordinator;

// How the memory windows present themselves and their sheets.
namespace MemorySheets {

// Opens `sheet` window-modal over its parent and deletes it when it closes; `closed` runs once whenever it is
// dismissed (its own buttons, Escape or the title-bar close), so the opener can clear the state that opened it.
void present(QDialog* sheet, std::function<void()> closed);

// A memory window over `parent` (or on its own without one), in the theme and accent of the settings snapshot.
void styleWindow(QWidget* window, const AppCoordinator& coordinator);

} // namespace MemorySheets
