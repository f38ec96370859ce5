#include "platform/X11CaptureMask.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include "models/AppSettings.h"
#include "platform/X11Display.h"

void X11CaptureMask::apply(const X11Display& display, const QRect& area, QImage& image) const
{
    using WindowId = X11Display::WindowId;
    const QList<X11Display::StackedWindow> stack = display.stackedWindows(); // bottom to top

    // Read first for every window on screen and every managed one, shown or not: a menu whose own application
    // is minimised is still that application's.
    QHash<WindowId, X11Display::WindowTies> ties;
    const auto read = [&](const QList<WindowId>& windows) {
        QList<WindowId> unknown;
        for (const WindowId window : windows)
            if (window && !ties.contains(window) && !unknown.contains(window))
                unknown.append(window);
        const QList<X11Display::WindowTies> found = display.windowTies(unknown);
        for (qsizetype i = 0; i < unknown.size(); ++i)
            ties.insert(unknown[i], found[i]);
    };
    QList<WindowId> windows = display.clientWindows();
    for (const X11Display::StackedWindow& stacked : stack)
        windows << stacked.id << stacked.clients;
    read(windows);
    QSet<qint64> excludedPids;
    for (auto it = ties.cbegin(); it != ties.cend(); ++it)
        if (it->pid && AppSettings::isExcludedApp(it->names, excludedIdentities))
            excludedPids.insert(*it->pid);

    // An excluded application's window by its own WM_CLASS, by its process, or as the transient of one (a dialog
    // of a dialog too).
    const auto excluded = [&](WindowId window) {
        for (int step = 0; step < 8 && window; ++step) {
            read({window});
            const X11Display::WindowTies tie = ties.value(window);
            if (AppSettings::isExcludedApp(tie.names, excludedIdentities) ||
                (tie.pid && excludedPids.contains(*tie.pid)))
                return true;
            window = tie.transientFor;
        }
        return false;
    };

    const QRegion shown(area);
    QRegion covered;
    QRegion hidden;
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        bool hide = false;
        bool known = !it->clients.isEmpty();
        for (const WindowId window : QList<WindowId>{it->id} + it->clients) {
            const X11Display::WindowTies tie = ties.value(window);
            known = known || !tie.names.isEmpty() || tie.pid || tie.transientFor;
            hide = hide || (ownPid && tie.pid == ownPid) || excluded(window);
        }
        if (hide)
            hidden += QRegion(it->rect).subtracted(covered);
        // A window that names no application and holds none (a compositor's overlay, say) is not taken to cover
        // what lies under it: that could only let something through.
        if (hide || known)
            covered += it->rect;
    }
    hidden &= shown;
    if (hidden.isEmpty())
        return;
    QPainter painter(&image);
    for (const QRect& rect : hidden)
        painter.fillRect(rect.translated(-area.topLeft()), Qt::black);
}
