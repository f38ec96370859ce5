#include "platform/X11MeetingWindows.h"

#include "platform/X11Display.h"

namespace X11MeetingWindows {

QList<CapturableWindowInfo> list(X11Display& x)
{
    QList<CapturableWindowInfo> windows;
    for (X11Display::WindowId id : x.clientWindows()) {
        const QRect geometry = x.windowGeometry(id);
        if (geometry.isEmpty())
            continue;
        CapturableWindowInfo info;
        info.windowID = id;
        const QString title = x.windowTitle(id);
        if (!title.isEmpty())
            info.title = title;
        const QString identity = x.windowClass(id);
        if (!identity.isEmpty())
            info.bundleIdentifier = identity;
        info.appName = identity;
        info.width = geometry.width();
        info.height = geometry.height();
        windows.append(info);
    }
    return windows;
}

} // namespace X11MeetingWindows
