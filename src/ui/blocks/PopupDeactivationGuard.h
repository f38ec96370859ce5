#pragma once

#include <QObject>

// Keeps our popups (menus, lists of choices) open through a stale report that the application went inactive.
//
// Under X11, Qt reports the application inactive a moment after one of its windows loses the focus, unless a window of
// its takes the focus in that moment, and it closes every open popup at that report. A popup opened in that moment (the
// tray icon right-clicked just after one of our windows closed, or just after another application took the focus from
// one) takes the keyboard, but Qt may learn so only after its report: the menu then shows and vanishes, or never shows.
// While a popup of ours holds the keyboard no other application can have it, so the report is wrong, and the popup
// refuses the close it brings; every other close (a choice, Escape, a click elsewhere) goes ahead. Qt gives up asking
// a popup that refuses. Installed on the application.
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
};
