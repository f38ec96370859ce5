#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

struct xcb_connection_t;

// One connection to an X server and the few window queries the activity tracker, the screenshot capture and the
// meeting capture need. Every query is a handful of round trips; only windowTree walks the window tree, one round trip
// a level. Used from one thread at a time.
class X11Display
{
public:
    using WindowId = std::uint32_t;

    // Connects to displayName (empty: $DISPLAY). Gives nothing when no X server answers.
    static std::unique_ptr<X11Display> open(const QString& displayName = {});
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // True once the connection has failed (the server went away); every query then gives nothing.
    bool hasError() const;

    WindowId root() const { return m_root; }
    int screenNumber() const { return m_screenNumber; }
    QSize screenSize() const { return m_screenSize; }

    // The window in front: _NET_ACTIVE_WINDOW, else the input focus, resolved to the client window that carries
    // WM_CLASS. 0 when there is none. `readSequence`, when given, takes the sequence number of the request that read
    // _NET_ACTIVE_WINDOW: an event of this connection whose sequence number is that one or later came after the read.
    WindowId activeWindow(std::uint32_t* readSequence = nullptr) const;
    // _NET_ACTIVE_WINDOW as the root holds it, one round trip: the window (0 for none), or nothing while the root has
    // no such property (a window manager that never sets it). `readSequence` as activeWindow takes it.
    std::optional<WindowId> activeWindowProperty(std::uint32_t* readSequence = nullptr) const;
    // The window with the keyboard focus, one round trip; 0 when none has it or it follows the pointer.
    WindowId focusWindow() const;
    // Which application a window is of: the client window carrying WM_CLASS that it is or lies in (toolkits focus
    // inner windows), a few levels up at most, else the window itself; with its names (as windowNames) and process.
    struct Client
    {
        WindowId window = 0;
        QStringList names;
        std::optional<qint64> pid;
    };
    // Nothing when the window is gone. One round trip a level climbed.
    std::optional<Client> clientOf(WindowId window) const;
    // The client windows the window manager manages, bottom to top (_NET_CLIENT_LIST_STACKING, else
    // _NET_CLIENT_LIST).
    QList<WindowId> clientWindows() const;

    // The class half of WM_CLASS ("firefox", "KeePassXC"), empty when unset.
    QString windowClass(WindowId window) const;
    // The two names WM_CLASS gives the window, its instance name and its class (either may be empty); none when
    // it is unset. Read as UTF-8 when typed UTF8_STRING; typed STRING, as UTF-8 where the bytes are valid UTF-8 (as Qt
    // and Xt write a name outside ASCII), else as Latin-1 (the X convention).
    QStringList windowNames(WindowId window) const;
    std::optional<qint64> windowPid(WindowId window) const;
    // _NET_WM_NAME (UTF-8), else WM_NAME (read as WM_CLASS is).
    QString windowTitle(WindowId window) const;
    // The window's rectangle in root coordinates; empty when the window is gone.
    QRect windowGeometry(WindowId window) const;
    // The rectangle of the window with whatever the window manager drew around it (its top-level ancestor: frame,
    // title bar), in root coordinates; the window's own where it has no frame. Empty when the window is gone.
    QRect frameGeometry(WindowId window) const;
    bool isViewable(WindowId window) const;

    // A viewable window drawn straight on the root: a frame the window manager made around a client, or a window no
    // window manager handles (a menu, a tooltip).
    struct StackedWindow
    {
        WindowId id = 0;
        // Root coordinates, border included.
        QRect rect;
        // The managed client windows inside it (see clientWindows); empty for a window nobody manages.
        QList<WindowId> clients;
        // False when it or a client in it may let what lies below show through: a _NET_WM_WINDOW_OPACITY below
        // full, or a visual with an alpha channel. A compositor blends such a window with what is under it.
        bool opaque = true;
        // No window manager handles it (a menu, a tooltip, a compositor's overlay).
        bool overrideRedirect = false;
    };
    // Every viewable window that draws on the root, bottom to top: the order the screen shows them in, whether the
    // window manager lists them or not. A fixed handful of round trips, however many windows there are.
    QList<StackedWindow> stackedWindows() const;
    // Every window that is a child of the root, shown or not (a withdrawn main window, a toolkit's unmapped client
    // leader), bottom to top. One round trip.
    QList<WindowId> topLevelWindows() const;

    // What ties a window to an application.
    struct WindowTies
    {
        // As windowNames.
        QStringList names;
        std::optional<qint64> pid;
        // WM_TRANSIENT_FOR: the window it serves (a dialog's or a menu's main window); 0 when unset.
        WindowId transientFor = 0;
        // WM_CLIENT_LEADER: the window standing for the client all its windows belong to (toolkits keep one
        // unmapped); 0 when unset.
        WindowId clientLeader = 0;
    };
    // For each window in order, read in one round trip for all of them.
    QList<WindowTies> windowTies(const QList<WindowId>& windows) const;

    // A window anywhere in the tree below the root, shown or not.
    struct TreeWindow
    {
        WindowId id = 0;
        // The child of the root it lies in (itself for one): it shows where that window is stacked (see
        // stackedWindows). A docked icon lies in a tray, a tray may lie in a panel, an icon may outlive its tray there.
        WindowId top = 0;
        WindowTies ties;
        // What of it can show, in root coordinates, border included, cut to its ancestors' insides; nothing while it
        // is not viewable or draws nothing (input-only).
        std::optional<QRect> shown;
        // It can never draw anything.
        bool inputOnly = false;
    };
    struct WindowTree
    {
        // Every window below the root, each after its parent.
        QList<TreeWindow> windows;
        // Children of the root some of whose windows the walk did not reach: more windows, or a deeper tree, than a
        // walk takes on (see windowTree). What these show is not known.
        QSet<WindowId> unwalked;
    };
    static constexpr int maxTreeWindows = 1 << 16;
    static constexpr int maxTreeLevels = 256;
    // The whole tree, walked from the root down, one round trip a level however many windows each level holds: every
    // window, its ties and what of it shows. The walk stops at maxTreeWindows windows or maxTreeLevels levels, and
    // names the children of the root it did not finish.
    WindowTree windowTree() const;

    // Milliseconds since the last user input (screensaver extension); nothing when the server lacks it.
    std::optional<qint64> idleMilliseconds() const;

    // The pixels the screen shows in a root-coordinate rectangle, clamped to the screen as it is now. Null image when
    // nothing could be read. Under a compositing manager that is its last paint, which may lag behind the windows.
    QImage grabRect(const QRect& rootRect) const;
    // What the windows in a root-coordinate rectangle hold now, clamped to the screen as it is now; every capture reads
    // its pixels here. Without a compositing manager, the screen (as grabRect). Under one, composed in the server from
    // the windows' own contents, never the manager's paint: bottom to top, each clipped to its shape, a window with
    // alpha laid over what lies below, on the desktop's background (the wallpaper a setter names in _XROOTPMAP_ID or
    // ESETROOT_PMAP_ID, else the mid grey a manager paints there); a window the manager left drawn on the screen
    // (unredirected) read from there; no shadows, fades or translucency of the manager's. Null image when nothing
    // could be read. A window's rectangle read before may be stale by now: grabWindow, or a ServerGrab around both
    // reads, keeps them together.
    QImage captureRect(const QRect& rootRect) const;
    // Whether a compositing manager runs on the screen now (X11Compositing), one round trip.
    bool compositing() const;
    // The root window's size as the server has it now (screenSize() is the size at connection time).
    QSize currentScreenSize() const;

    xcb_connection_t* connection() const { return m_connection; }

    // Holds the server for this connection alone while it lives: whatever is read meanwhile (active window,
    // stacking, geometry, pixels) is one state that no other client, the window manager included, can change
    // half-way. Keep it short; every other client waits.
    class ServerGrab
    {
    public:
        explicit ServerGrab(const X11Display& display);
        ~ServerGrab();
        ServerGrab(const ServerGrab&) = delete;
        ServerGrab& operator=(const ServerGrab&) = delete;

    private:
        xcb_connection_t* m_connection;
    };

    struct WindowPixels
    {
        // Root coordinates, clamped to the screen: the part of the window the image shows.
        QRect geometry;
        QImage image;
    };
    // The window's place and what it shows there (as captureRect), both read under one server grab, so the image has
    // the size the window had when its pixels were read. Nothing when the window is gone, unmapped or off screen.
    // `whileHeld` runs on the pixels before the server is let go, so what it reads belongs to the same moment.
    std::optional<WindowPixels> grabWindow(WindowId window,
                                           const std::function<void(WindowPixels&)>& whileHeld = {}) const;

private:
    struct Composer;

    static std::unique_ptr<Composer> learnComposer(xcb_connection_t* connection, WindowId root);
    X11Display(xcb_connection_t* connection, int screenNumber, WindowId root, QSize screenSize);
    std::uint32_t atom(const char* name) const;
    QImage screenPixels(const QRect& area) const;
    // Nothing when the server cannot compose (no Render, Composite or XFixes) or no window there is redirected.
    std::optional<QImage> composedPixels(const QRect& area) const;
    WindowId clientFor(WindowId window) const;

    xcb_connection_t* m_connection = nullptr;
    int m_screenNumber = 0;
    WindowId m_root = 0;
    QSize m_screenSize;
    // What composing needs to know of the server, learnt at the first composed capture.
    mutable std::unique_ptr<Composer> m_composer;
};
