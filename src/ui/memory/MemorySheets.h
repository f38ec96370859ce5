#pragma once

#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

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

// A sheet that a window's state field opens: the sheet is open exactly while the field holds a value, and one
// already open is not opened again.
template <typename State, typename Sheet> class Slot
{
public:
    const std::optional<State>& state() const { return m_state; }
    Sheet* sheet() const { return m_sheet; }

    // `make` builds the sheet for `state`, a child of the opening window.
    template <typename Make> void open(State state, Make make)
    {
        if (m_sheet)
            return;
        m_state = std::move(state);
        m_sheet = make();
        present(m_sheet, [this] { m_state.reset(); });
    }

private:
    std::optional<State> m_state;
    QPointer<Sheet> m_sheet;
};

} // namespace MemorySheets
