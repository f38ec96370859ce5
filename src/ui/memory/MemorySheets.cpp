/*
 * Opens a dialog as a sheet with a callback for its closing, and gives a window the theme and
 * accent of the coordinator's settings.
 */
#include "memory/MemorySheets.h"

#include <QDialog>

#include "coordinator/AppCoordinator.h"
#include "theme/Theme.h"

namespace MemorySheets {

void present(QDialog* sheet, std::function<void()> closed)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setAttribute(Qt::WA_WindowPropagation);
    // QDialog emits finished for accept, reject and close alike; an empty `closed` is simply
    // skipped.
    QObject::connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    sheet->open();
}

void styleWindow(QWidget* window, const AppCoordinator& coordinator)
{
    const AppSettings& settings = coordinator.state().settingsSnapshot;
    window->setAttribute(Qt::WA_WindowPropagation);
    Theme::apply(window, ThemePreferences::forID(settings.themePreference));
    Theme::setAccent(window, AccentChoices::forID(settings.accentChoice));
}

} // namespace MemorySheets
