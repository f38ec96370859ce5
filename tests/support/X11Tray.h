#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QtGlobal>

#include "platform/X11Display.h"
#include "support/X11TestWindow.h"

class PrivateX11Display;
class X11ChildWindow;
class X11DockedIcon;
class X11Input;
class X11PopupWindow;
struct xcb_connection_t;

// The system tray of a test display and the program's menus on it, as the end-to-end tests drive them.
namespace X11Tray {

// Whether a tray host owns the display's tray selection.
bool running(const X11Display& display);
// The program's icon, embedded somewhere inside the tray's window: a window of the program's that is neither a
// top-level (the menus) nor one the window manager manages (the buddy, the panel, the settings).
X11Display::WindowId iconOf(const X11Display& display, qint64 pid);
// The topmost open menu of the program: an override-redirect top-level of its own taller than a tool tip.
X11Display::WindowId openMenuOf(const X11Display& display, qint64 pid);
// Whether another client holds the keyboard, as an open menu does: keys pressed before it does would be lost.
// Never takes the keyboard itself, even for a moment.
bool keyboardGrabbed(const X11Display& display);
// Opens the program's tray menu as a person does: once no menu of its is open, a click with `button` on its icon,
// then waits until the menu shows and holds the keyboard, so the keys pressed next choose in it. False when the icon
// or the menu did not show in time; `why`, where given, says which step failed.
[[nodiscard]] bool openMenu(X11Input& input, qint64 pid, int button = 3, QString* why = nullptr);

} // namespace X11Tray

// A system tray of the test's own, as small as the freedesktop System Tray protocol allows: on a connection of its own
// it owns _NET_SYSTEM_TRAY_S0 through an unmapped window on the root, as toolkits do, and takes each icon asked for
// into its tray window, in a row, mapped. That window lies on the root, or inside `parent`, a window of another
// client's: a panel holding a tray applet that runs in a process of its own. Icons are kept in the save-set, so that
// they outlive the tray.
class X11MinimalTray
{
public:
    // `place` in the parent's coordinates; `parent` 0 for the root. `ownerApart`: the selection is owned through a
    // second connection of its own, which takes the requests to dock, as a tray whose process talks to the server on
    // two connections does.
    X11MinimalTray(const QString& displayName, X11Display::WindowId parent, const QRect& place, std::uint32_t rgb,
                   bool ownerApart = false);
    ~X11MinimalTray();
    X11MinimalTray(const X11MinimalTray&) = delete;
    X11MinimalTray& operator=(const X11MinimalTray&) = delete;

    // Whether it owns the tray selection.
    bool running() const { return m_running; }
    X11Display::WindowId window() const { return m_window; }
    // Puts its window on top of its siblings again; false when it cannot be seen.
    bool raise();

private:
    xcb_connection_t* m_connection = nullptr;
    // m_connection unless the selection is owned apart.
    xcb_connection_t* m_ownerConnection = nullptr;
    std::uint32_t m_owner = 0;
    std::uint32_t m_window = 0;
    bool m_running = false;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// Where the system tray of a private display lies.
enum class TrayPlace
{
    // The minimal tray's window inside a panel: another client's window.
    minimalInPanel,
    // The minimal tray's window on the root, where the panel would be.
    minimalOnRoot,
    // trayer's window taken into a panel, as a panel swallowing a tray does: reparented there by another client.
    trayerInPanel,
    // The minimal tray inside a panel, its selection owned through a second connection of the tray's process.
    minimalOwnedApartInPanel,
    // The minimal tray inside a panel, deep in windows of the panel's: its icons lie 17 levels below the root.
    minimalDeepInPanel,
};
const char* toString(TrayPlace place);

// A private display whose system tray lies as asked. A panel is an override-redirect window of a client of its own at
// `panel` (root coordinates); it holds the tray near its left end and, near its right end, an applet of a third
// client's that is docked nowhere. Icons are docked through dock(), which puts trayer in its place.
class X11TrayScene
{
public:
    // Nothing when the display could not be started or the tray did not come up in time.
    static std::unique_ptr<X11TrayScene> start(TrayPlace place, QSize screen, const QRect& panel);
    ~X11TrayScene();
    X11TrayScene(const X11TrayScene&) = delete;
    X11TrayScene& operator=(const X11TrayScene&) = delete;

    QString displayName() const;
    // The child of the root the tray shows in: the panel, or the tray's own window on the root.
    X11Display::WindowId top() const;
    // The place of the applet in the panel, in root coordinates; empty without a panel.
    QRect appletPlace() const { return m_appletPlace; }
    // Puts the panel (or the tray on the root) on top again; false when it cannot be seen.
    bool raise();
    // Docks the icons (see X11DockedIcon::dock); with trayer, then takes trayer into the panel. False when an icon was
    // not taken or trayer's window did not show in the panel in time.
    [[nodiscard]] bool dock(const QList<X11DockedIcon*>& icons);
    // The minimal tray's client ends: the server leaves its icons, from the save-set, where its window was, in the
    // panel (or on the root). False when its window is not gone in time.
    [[nodiscard]] bool endTray();
    // Another minimal tray, on the root at `place`, takes the selection; the icons stay in the first one. False when
    // it did not get it.
    [[nodiscard]] bool replaceTray(const QRect& place);

private:
    X11TrayScene() = default;

    std::unique_ptr<PrivateX11Display> m_display;
    std::unique_ptr<X11PopupWindow> m_panel;
    std::unique_ptr<X11MinimalTray> m_tray;
    std::unique_ptr<X11MinimalTray> m_secondTray;
    xcb_connection_t* m_connection = nullptr;
    X11Display::WindowId m_applet = 0;
    QRect m_appletPlace;
    bool m_swallowTrayer = false;
    QPoint m_trayerAt;
};

// How an application's icon comes to lie where it is after docking.
enum class IconFate
{
    // In the tray that took it.
    docked,
    // Left by the tray as the tray's client ended: the server put it where the tray's window was (a panel).
    leftByItsTray,
    // Left in the tray it docked in after another tray took the selection.
    leftInAReplacedTray,
    // Held in the window of a helper program that docked in its place.
    heldByAHelper,
};
const char* toString(IconFate fate);

// A tray scene and what became of its icons: every way an excluded application's icon was seen to lie.
struct IconScene
{
    TrayPlace place;
    IconFate fate;
};
QList<IconScene> everyIconScene();
std::string toString(const IconScene& scene);

// Applications' icons in a scene's tray, come to lie as the fate says.
class X11SceneIcons
{
public:
    struct Icon
    {
        X11PopupWindow::Ties ties;
        std::uint32_t rgb;
    };
    // Nothing when the tray did not take them or they did not come to lie so in time.
    static std::unique_ptr<X11SceneIcons> place(X11TrayScene& scene, IconFate fate, const QList<Icon>& icons);

    // The window showing each icon, in order: the icon, or the window the helper holds for it.
    QList<X11Display::WindowId> windows() const;

private:
    std::vector<std::unique_ptr<X11DockedIcon>> m_docked;
    std::vector<std::unique_ptr<X11ChildWindow>> m_held;
};
