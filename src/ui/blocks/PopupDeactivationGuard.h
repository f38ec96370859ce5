#pragma once

#include <QObject>

#include <cstdint>
#include <optional>

// Keeps our popups (menus, lists of choices) open through a stale report that the application went inactive.
//
// Under X11, Qt reports the application inactive a moment after one of its windows loses the focus, unless a window of
// its takes the focus in that moment, and it closes every open popup at that report. A popup opened in that moment (the
// tray icon right-clicked just after one of our windows closed, or just after another application took the focus from
// one) takes the keyboard, but Qt may learn so only after its report: the menu then shows and vanishes, or never shows.
// The report is stale when the X server sent the loss it stems from before the popups opened: then they refuse the
// close it brings, and Qt gives up asking a popup that refuses. A loss the server sent after they opened (another
// application activated, a new window given the focus) is the user moving on, and they close as Qt closes them; so
// does every other close (a choice, Escape, a click elsewhere). Installed on the application.
class PopupDeactivationGuard : public QObject
{
    Q_OBJECT

public:
    explicit PopupDeactivationGuard(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The state the application last announced: while Qt tells the popups of a new one, the old one.
    Qt::ApplicationState m_announced;
    // Where the first of the open popups showed, in the X server's order; nothing off X11.
    std::optional<std::uint32_t> m_opened;
};
