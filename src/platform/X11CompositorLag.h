#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <QRect>
#include <QRegion>
#include <QString>

struct xcb_connection_t;
class X11Display;

// Where the screen may still show what windows drawn straight on the root were a moment ago. Under a compositing
// manager the screen is the compositor's last paint: a window unmapped, moved or restacked just now still shows as
// it was until the compositor paints its place again, and it cannot paint while another client holds the server. This
// follows, through the events of the connection it was made on, every child of the root shown, moved, restacked or
// hidden, and the compositor's paints (the root's damage); a change counts as shown once the compositor has painted
// all of its area twice after it, or once and half a second has gone by (the first paint after a change may have been
// begun before the compositor read it). Without a compositor the screen is the windows themselves and nothing lags.
class X11CompositorLag
{
public:
    // Listens on the display's connection: the root's children and damage, and the compositing manager's selection.
    // Nothing is followed (and everything counts as shown) when the server lacks the DAMAGE or XFIXES extension.
    explicit X11CompositorLag(const X11Display& display);
    ~X11CompositorLag();
    X11CompositorLag(const X11CompositorLag&) = delete;
    X11CompositorLag& operator=(const X11CompositorLag&) = delete;

    // Takes every event the connection holds. Called after a reply to a request made under a server grab, it has
    // everything that happened before the grab.
    void catchUp();

    // A change the compositor may not have shown yet.
    struct Change
    {
        std::uint32_t window = 0;
        // Where the window was shown before it (root coordinates, border included); empty when it was not shown.
        QRect before;
        // Everything the change may have altered on the screen: its place before and after.
        QRegion area;
    };
    // The changes not yet shown, oldest first; none while no compositor draws the screen.
    std::vector<Change> pending() const;
    bool compositing() const { return m_compositing; }
    // Lets go of a window's changes: one the compositor never draws (input-only) is never painted.
    void forget(std::uint32_t window);

private:
    struct Known
    {
        QRect rect;
        bool mapped = false;
    };
    struct Pending
    {
        Change change;
        double at = 0;
        // What the compositor has painted of the area since, once and twice.
        QRegion paintedOnce;
        QRegion paintedTwice;
    };

    // An xcb_generic_event_t.
    void take(const void* event);
    void changed(std::uint32_t window, const QRect& before, const QRect& after);
    void painted(const QRect& rect);
    void settle(double now);
    void composite(bool on);

    xcb_connection_t* m_connection;
    std::uint32_t m_root;
    std::uint32_t m_serverIds = 0;
    std::uint32_t m_damage = 0;
    std::uint8_t m_damageEvent = 0;
    std::uint8_t m_fixesEvent = 0;
    bool m_following = false;
    bool m_compositing = false;
    bool m_watchingPaints = false;
    QRect m_screen;
    std::unordered_map<std::uint32_t, Known> m_windows;
    std::vector<Pending> m_pending;
};

// A connection to one display kept for the life of the process, its compositor's lag followed from the moment it is
// first asked for, whose events a thread of its own takes as they come. Screenshots read the screen through it, so
// they know what changed before them. Never destroyed: the thread may still run while the process ends.
class X11WatchedDisplay
{
public:
    // The one for `displayName` (empty: $DISPLAY), made on first use and made again once its connection has failed;
    // nothing when no X server answers.
    static std::shared_ptr<X11WatchedDisplay> forName(const QString& displayName);

    // Runs `use` with the display and its lag, while no other caller and not the thread touch them.
    void run(const std::function<void(const X11Display&, X11CompositorLag&)>& use);

    ~X11WatchedDisplay();

private:
    explicit X11WatchedDisplay(std::unique_ptr<X11Display> display);
    void follow();

    std::mutex m_lock;
    std::unique_ptr<X11Display> m_display;
    std::unique_ptr<X11CompositorLag> m_lag;
};
