#include "platform/X11CaptureMask.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSet>

#include "models/AppSettings.h"
#include "platform/X11Display.h"

void X11CaptureMask::apply(const X11Display& display, const QRect& area, QImage& image) const
{
    using WindowId = X11Display::WindowId;
    const QList<X11Display::StackedWindow> stack = display.stackedWindows(); // bottom to top

    // Read first for every window the applications have, shown or not: a menu is its application's though that
    // application's main window is minimised or withdrawn (closed to the tray), or gone with only its icon docked in
    // the system tray left to name it; and the client leader a toolkit keeps unmapped names the client the way its
    // other windows may not.
    QHash<WindowId, X11Display::WindowTies> ties;
    const auto read = [&](const QList<WindowId>& windows) {
        QList<WindowId> unknown;
        QSet<WindowId> asked;
        for (const WindowId window : windows)
            if (window && !ties.contains(window) && !asked.contains(window)) {
                asked.insert(window);
                unknown.append(window);
            }
        const QList<X11Display::WindowTies> found = display.windowTies(unknown);
        for (qsizetype i = 0; i < unknown.size() && i < found.size(); ++i)
            ties.insert(unknown[i], found[i]);
    };
    const QList<X11Display::TrayIcon> icons = display.trayIcons();
    QList<WindowId> windows = display.topLevelWindows() + display.clientWindows();
    for (const X11Display::TrayIcon& icon : icons)
        windows << icon.id;
    for (const X11Display::StackedWindow& stacked : stack)
        windows << stacked.id << stacked.clients;
    read(windows);
    QList<WindowId> leaders;
    for (const X11Display::WindowTies& tie : std::as_const(ties))
        leaders << tie.clientLeader;
    read(leaders);

    // The processes and clients of the excluded applications: those of a window that names one, and, in turn, those
    // of a window tied to one of them. A window stands for its client too: whatever names it as leader is the same
    // client's.
    QSet<qint64> excludedPids;
    QSet<WindowId> excludedLeaders;
    const auto tiedToExcluded = [&](const X11Display::WindowTies& tie) {
        return (tie.pid && excludedPids.contains(*tie.pid)) ||
               (tie.clientLeader && excludedLeaders.contains(tie.clientLeader));
    };
    const auto learn = [&](WindowId window, const X11Display::WindowTies& tie) {
        const qsizetype before = excludedPids.size() + excludedLeaders.size();
        if (tie.pid)
            excludedPids.insert(*tie.pid);
        if (tie.clientLeader)
            excludedLeaders.insert(tie.clientLeader);
        excludedLeaders.insert(window);
        return excludedPids.size() + excludedLeaders.size() > before;
    };
    for (auto it = ties.cbegin(); it != ties.cend(); ++it)
        if (AppSettings::isExcludedApp(it->names, excludedIdentities))
            learn(it.key(), *it);
    for (bool grew = !excludedLeaders.isEmpty(); grew;) {
        grew = false;
        for (auto it = ties.cbegin(); it != ties.cend(); ++it)
            if (tiedToExcluded(*it))
                grew = learn(it.key(), *it) || grew;
    }

    // An excluded application's window by its own WM_CLASS, by its process or client, or as the transient of one (a
    // dialog of a dialog too).
    const auto excluded = [&](WindowId window) {
        for (int step = 0; step < 8 && window; ++step) {
            read({window});
            const X11Display::WindowTies tie = ties.value(window);
            if (AppSettings::isExcludedApp(tie.names, excludedIdentities) || tiedToExcluded(tie))
                return true;
            window = tie.transientFor;
        }
        return false;
    };

    // An icon an excluded application docked in the system tray lies inside the tray, not on the root: it is hidden
    // where the window holding the tray shows (a frame, the tray's own, or a panel that took the tray in), as a window
    // of the application's would be in its place.
    QList<WindowId> dockedIcons;
    QList<WindowId> trays;
    for (const X11Display::TrayIcon& icon : icons)
        if (excluded(icon.id)) {
            dockedIcons << icon.id;
            trays << icon.trayWindow;
        }
    QHash<WindowId, QRegion> iconsIn;
    const QList<std::optional<QRect>> iconRects = display.viewableRects(dockedIcons);
    for (qsizetype i = 0; i < dockedIcons.size() && i < iconRects.size(); ++i)
        if (iconRects[i])
            iconsIn[trays[i]] += *iconRects[i];

    const QRegion shown(area);
    QRegion covered;
    QRegion hidden;
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        bool hide = false;
        bool known = !it->clients.isEmpty();
        QRegion iconsHere;
        for (const WindowId window : QList<WindowId>{it->id} + it->clients) {
            const X11Display::WindowTies tie = ties.value(window);
            known = known || !tie.names.isEmpty() || tie.pid || tie.transientFor;
            hide = hide || (ownPid && tie.pid == ownPid) || excluded(window);
            iconsHere += iconsIn.value(window);
        }
        if (hide)
            hidden += QRegion(it->rect).subtracted(covered);
        else if (!iconsHere.isEmpty())
            hidden += iconsHere.intersected(it->rect).subtracted(covered);
        // A window that names no application and holds none (a compositor's overlay, say) is not taken to cover
        // what lies under it: that could only let something through. Nor is a translucent one (a terminal at 80 %
        // opacity): a compositor shows what lies under it.
        if (hide || (known && it->opaque))
            covered += it->rect;
    }
    hidden &= shown;
    if (hidden.isEmpty())
        return;
    QPainter painter(&image);
    for (const QRect& rect : hidden)
        painter.fillRect(rect.translated(-area.topLeft()), Qt::black);
}
