#pragma once

#include <QRect>
#include <QSet>
#include <QString>

#include <optional>

class QImage;
class X11Display;

// The windows no capture of the screen shows: this program's own, and every window of an application the user
// excluded (the password managers always), known by the same identity rule as the check that refuses a capture
// while such an application is in front. That takes in the windows no window manager lists (menus, tooltips): a
// window counts as the application's by its own WM_CLASS, or by its _NET_WM_PID, WM_CLIENT_LEADER or
// WM_TRANSIENT_FOR tying it to a window that does, shown or not (a main window closed to the tray, or the icon left
// docked in the system tray when the main window is gone). Its windows inside other clients' windows (an icon in a
// tray, in a panel a tray left it in, in a helper's window) are the application's too, wherever they lie in the tree:
// each is hidden where the window holding it shows. Only an opaque window in front hides them; a translucent one lets
// them show through. Screenshots and meeting frames both go through it, on pixels read with X11Display::captureRect
// (the windows' own contents under a compositor, not its last paint), so what it hides is where the windows are.
struct X11CaptureMask
{
    // Windows whose _NET_WM_PID is this are hidden; none are hidden for their process when unset.
    std::optional<qint64> ownPid;
    // Identities of the excluded applications, as AppSettings::isExcludedApp takes them.
    QSet<QString> excludedIdentities;

    // Blacks out, frame and all, what the hidden windows show of `area` (root coordinates; `image` shows exactly
    // that area), leaving the parts that windows stacked above them cover. Call it in the server grab the pixels
    // were read in, so the stacking is the one they show.
    void apply(const X11Display& display, const QRect& area, QImage& image) const;
};
