// Every WM_NORMAL_HINTS Qt's xcb platform writes passes here: the program defines the one libxcb-icccm function Qt
// writes them with, and exports it (see src/ui/CMakeLists.txt), so Qt's call binds to this definition before the
// library's. Qt writes them as it creates a window, right before it maps it and with every size it gives it, each time
// together with the request they belong to; nothing in between could correct them before a window manager reads them.
//
// At a device pixel ratio other than 1, Qt writes beside a window's size a resize increment of the ratio rounded (2 at
// 1.5) and a base size of the window's unset one scaled (-1 by -1 times the ratio). Window managers follow them:
// fluxbox takes the negative base size unsigned as the least size and maps the window 65534 pixels wide and high;
// fluxbox and icewm round a size the program asks for to the increment, a pixel short of it at 1.5 or 1.75. A window
// that asked for no increment gets an increment of one pixel from a base size of none, which rounds nothing; the hints
// stay otherwise as Qt writes them (fluxbox places a window that gives no increment at all differently as it grows).

#include "platform/X11WindowHints.h"

#include <algorithm>
#include <cstdint>

#include <dlfcn.h>

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QThread>
#include <QWindow>

namespace {

// WM_SIZE_HINTS, eighteen 32-bit fields (ICCCM 4.1.2.3), as libxcb-icccm lays out its xcb_size_hints_t.
struct SizeHints
{
    std::uint32_t flags;
    std::int32_t x, y, width, height;
    std::int32_t minWidth, minHeight, maxWidth, maxHeight;
    std::int32_t widthIncrement, heightIncrement;
    std::int32_t minAspect[2], maxAspect[2];
    std::int32_t baseWidth, baseHeight;
    std::uint32_t gravity;
};
static_assert(sizeof(SizeHints) == 18 * 4);

constexpr std::uint32_t resizeIncrementFlag = 1u << 6;
constexpr std::uint32_t baseSizeFlag = 1u << 8;

// The window of ours with that X id, once Qt has made it; none while Qt is still making it, or off the GUI thread.
const QWindow* windowOf(xcb_window_t id)
{
    if (!qGuiApp || QThread::currentThread() != qGuiApp->thread())
        return nullptr;
    const QWindowList windows = QGuiApplication::allWindows();
    for (const QWindow* window : windows)
        // Asked only of a window Qt has made: winId() would make one.
        if (window->handle() && window->winId() == WId(id))
            return window;
    return nullptr;
}

SizeHints followable(SizeHints hints, xcb_window_t id)
{
    const QWindow* window = windowOf(id);
    // An increment the window asked for is kept, its base size made no less than none; none of ours asks for one, and
    // a window Qt is still making gets its hints again before it is mapped.
    if (!window || window->sizeIncrement().isEmpty()) {
        hints.widthIncrement = hints.heightIncrement = 1;
        hints.baseWidth = hints.baseHeight = 0;
    } else if (hints.flags & baseSizeFlag) {
        hints.baseWidth = std::max(hints.baseWidth, 0);
        hints.baseHeight = std::max(hints.baseHeight, 0);
    }
    return hints;
}

} // namespace

extern "C" __attribute__((visibility("default"))) xcb_void_cookie_t
xcb_icccm_set_wm_normal_hints(xcb_connection_t* connection, xcb_window_t window, const SizeHints* hints)
{
    const SizeHints written = followable(*hints, window);
    return xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                               XCB_ATOM_WM_SIZE_HINTS, 32, sizeof written / 4, &written);
}

namespace X11WindowHints {

bool sizeHintsFollowable()
{
    // The definition Qt's platform plugin binds to: this one, unless the program was linked without exporting it.
    return dlsym(RTLD_DEFAULT, "xcb_icccm_set_wm_normal_hints") ==
           reinterpret_cast<void*>(&xcb_icccm_set_wm_normal_hints);
}

} // namespace X11WindowHints
