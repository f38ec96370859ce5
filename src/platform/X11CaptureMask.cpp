#include "platform/X11CaptureMask.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSet>

#include <algorithm>

#include "models/AppSettings.h"
#include "platform/X11Display.h"

void X11CaptureMask::apply(const X11Display& display, const QRect& area, QImage& image) const
{
    using WindowId = X11Display::WindowId;
    const QList<X11Display::StackedWindow> stack = display.stackedWindows(); // bottom to top

    // Every window the applications have, wherever it lies and shown or not: a menu is its application's though that
    // application's main window is minimised or withdrawn (closed to the tray), or gone with only its icon left to
    // name it, docked in a tray or left in a panel after the tray ended; and the client leader a toolkit keeps
    // unmapped names the client the way its other windows may not.
    const X11Display::WindowTree tree = display.windowTree();
    QHash<WindowId, X11Display::WindowTies> ties;
    ties.reserve(tree.windows.size());
    for (const X11Display::TreeWindow& window : tree.windows)
        ties.insert(window.id, window.ties);
    // A leader the walk did not reach (it was cut short) is read on its own, all in one round trip.
    QList<WindowId> leaders;
    for (const X11Display::WindowTies& tie : std::as_const(ties))
        if (tie.clientLeader && !ties.contains(tie.clientLeader) && !leaders.contains(tie.clientLeader))
            leaders << tie.clientLeader;
    const QList<X11Display::WindowTies> leaderTies = display.windowTies(leaders);
    for (qsizetype i = 0; i < leaders.size() && i < leaderTies.size(); ++i)
        ties.insert(leaders[i], leaderTies[i]);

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
    // dialog of a dialog too). Every window there is was read above: one not read is gone.
    const auto excluded = [&](WindowId window) {
        for (int step = 0; step < 8 && window; ++step) {
            const X11Display::WindowTies tie = ties.value(window);
            if (AppSettings::isExcludedApp(tie.names, excludedIdentities) || tiedToExcluded(tie))
                return true;
            window = tie.transientFor;
        }
        return false;
    };

    // A window of an excluded application inside another client's (an icon docked in a tray, one a tray left in a
    // panel as it ended, one a helper holds for it) is hidden where the child of the root holding it shows, as a
    // window of the application's would be in its place. Where the walk was cut short, what that child holds is not
    // known: all of it is hidden.
    QHash<WindowId, QRegion> nestedIn;
    for (const X11Display::TreeWindow& window : tree.windows)
        if (window.shown && window.top != window.id && excluded(window.id))
            nestedIn[window.top] += *window.shown;

    const QRegion shown(area);
    QRegion covered;
    QRegion hidden;
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        bool hide = tree.unwalked.contains(it->id);
        // A client the walk did not read was destroyed after the stacking was read: Xvfb lets that through the
        // server grab.
        bool known = std::any_of(it->clients.cbegin(), it->clients.cend(),
                                 [&ties](WindowId client) { return ties.contains(client); });
        for (const WindowId window : QList<WindowId>{it->id} + it->clients) {
            const X11Display::WindowTies tie = ties.value(window);
            known = known || !tie.names.isEmpty() || tie.pid || tie.transientFor;
            hide = hide || (ownPid && tie.pid == ownPid) || excluded(window);
        }
        // One a window manager handles that holds no client (left) and names none is a frame whose client has just
        // gone: it still holds that client's last pixels until the manager takes it down, and whose they were cannot
        // be told.
        hide = hide || (!it->overrideRedirect && !known);
        if (hide)
            hidden += QRegion(it->rect).subtracted(covered);
        else if (const QRegion nested = nestedIn.value(it->id); !nested.isEmpty())
            hidden += nested.intersected(it->rect).subtracted(covered);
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
