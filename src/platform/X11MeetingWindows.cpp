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
        const QStringList names = x.windowNames(id); // instance, class
        const QString identity = names.value(1);
        if (!identity.isEmpty())
            info.bundleIdentifier = identity;
        info.appName = identity;
        info.instanceName = names.value(0);
        info.width = geometry.width();
        info.height = geometry.height();
        windows.append(info);
    }
    return windows;
}

} // namespace X11MeetingWindows
