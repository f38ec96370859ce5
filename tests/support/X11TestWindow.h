#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <QSize>

#include <QRect>
#include <QString>

struct xcb_connection_t;

// A plain X11 window of the test's own, with a known WM_CLASS, title, _NET_WM_PID (this process) and a solid
// background, on its own connection to the test display.
class X11TestWindow
{
public:
    // The virtual display test.sh starts, or empty.
    static QString testDisplay();

    X11TestWindow(const QString& displayName, const QByteArray& instance, const QByteArray& wmClass,
                  const QString& title, const QRect& geometry, std::uint32_t rgb);
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    std::uint32_t id() const { return m_window; }
    void setTitle(const QString& title);
    // Replaces _NET_WM_PID, so the window can stand for another application's.
    void setPid(std::uint32_t pid);
    // Asks the window manager to activate the window and waits (up to 5 s) until it is the active one and viewable.
    bool waitUntilActive();
    // Asks the window manager to keep the window above the others ("always on top"), active or not, or no longer, and
    // waits (up to 5 s) until it has done so.
    bool keepAbove(bool on);
    // Withdraws the window, as an application closed to the tray does with its main window, and waits (up to 5 s)
    // until the window manager has let go of it: no longer listed, back on the root.
    bool withdraw();

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_root = 0;
};

// A menu or a tooltip: a window no window manager handles or lists (override-redirect), in a solid colour on top of
// everything at the time it is shown, carrying only the ties given.
class X11PopupWindow
{
public:
    struct Ties
    {
        // WM_CLASS, set when either is given.
        QByteArray instance;
        QByteArray wmClass;
        // _NET_WM_PID, set when not 0.
        std::uint32_t pid = 0;
        // WM_TRANSIENT_FOR, set when not 0.
        std::uint32_t transientFor = 0;
    };

    // `withAlpha`: drawn in a visual with an alpha channel, `rgb`'s top byte its (premultiplied) alpha, as a
    // translucent toolkit window is; plain when the server has no such visual.
    X11PopupWindow(const QString& displayName, const Ties& ties, const QRect& geometry, std::uint32_t rgb,
                   bool withAlpha = false);
    ~X11PopupWindow();
    X11PopupWindow(const X11PopupWindow&) = delete;
    X11PopupWindow& operator=(const X11PopupWindow&) = delete;

    std::uint32_t id() const { return m_window; }
    // Puts it on top again (a window the window manager raised since may have covered it); false when it cannot be
    // seen.
    bool raise();

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
};

// A window of a client of its own inside another window (another client's), in a solid colour, mapped, carrying the
// ties given: an application's window that a helper program holds, or one deep in the tree.
class X11ChildWindow
{
public:
    // `geometry` in the parent's coordinates.
    X11ChildWindow(const QString& displayName, std::uint32_t parent, const X11PopupWindow::Ties& ties,
                   const QRect& geometry, std::uint32_t rgb);
    ~X11ChildWindow();
    X11ChildWindow(const X11ChildWindow&) = delete;
    X11ChildWindow& operator=(const X11ChildWindow&) = delete;

    // 0 when it could not be made or shown.
    std::uint32_t id() const { return m_window; }

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
};

// Another application's icon in the system tray, as its toolkit makes one: a 22 by 22 window carrying the ties given
// (and _XEMBED_INFO), docked by the freedesktop System Tray protocol, so the tray reparents it under its own windows,
// not the root's.
class X11DockedIcon
{
public:
    X11DockedIcon(const QString& displayName, const X11PopupWindow::Ties& ties, std::uint32_t rgb);
    ~X11DockedIcon();
    X11DockedIcon(const X11DockedIcon&) = delete;
    X11DockedIcon& operator=(const X11DockedIcon&) = delete;

    std::uint32_t id() const { return m_window; }
    // Asks the tray to dock it and waits (up to 10 s) until it is shown inside the tray's windows; false without a
    // tray.
    bool dock();

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_root = 0;
};

// A window no window manager handles (override-redirect), so it stays exactly where it is put, with _NET_WM_PID `pid`.
// Given two different states, a thread of its own flips it between them as fast as the server takes it; each flip
// changes colour and size while holding the server, so at any moment the screen shows the window at one size in that
// size's colour.
class X11FlippingWindow
{
public:
    struct State
    {
        QSize size;
        std::uint32_t rgb;
    };

    X11FlippingWindow(const QString& displayName, std::uint32_t pid, QPoint at, State first, State second);
    ~X11FlippingWindow();
    X11FlippingWindow(const X11FlippingWindow&) = delete;
    X11FlippingWindow& operator=(const X11FlippingWindow&) = delete;

    std::uint32_t id() const { return m_window; }
    const State& state(int i) const { return m_states[i]; }

private:
    void show(const State& state);
    void sync();

    xcb_connection_t* m_connection;
    std::uint32_t m_window = 0;
    const State m_states[2];
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
