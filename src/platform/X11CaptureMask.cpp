#include "platform/X11CaptureMask.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

#include "models/AppSettings.h"
#include "platform/X11Display.h"

void X11CaptureMask::apply(const X11Display& display, const QRect& area, QImage& image) const
{
    const QRegion shown(area);
    const QList<X11Display::WindowId> stack = display.clientWindows(); // bottom to top
    QRegion covered;
    QRegion hidden;
    // Top down; once the area is covered, nothing below shows in it.
    for (auto it = stack.crbegin(); it != stack.crend() && !shown.subtracted(covered).isEmpty(); ++it) {
        if (!display.isViewable(*it))
            continue;
        const QRect rect = display.frameGeometry(*it);
        if (!rect.intersects(area))
            continue;
        const bool own = ownPid && display.windowPid(*it) == ownPid;
        if (own || AppSettings::isExcludedApp(display.windowClass(*it), excludedIdentities))
            hidden += QRegion(rect).subtracted(covered);
        covered += rect;
    }
    hidden &= shown;
    if (hidden.isEmpty())
        return;
    QPainter painter(&image);
    for (const QRect& rect : hidden)
        painter.fillRect(rect.translated(-area.topLeft()), Qt::black);
}
