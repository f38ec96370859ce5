#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>

#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "support/X11Properties.h"

// xcompmgr drawing every window itself, as a desktop's compositor does, on the display `display` shows; stopped, and
// the screen let go of, when it goes.
class X11Compositor
{
public:
    explicit X11Compositor(const X11Display& display) : m_display(display) {}
    ~X11Compositor()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(10000);
        const QDeadlineTimer deadline(10000);
        while (running() && !deadline.hasExpired())
            QThread::msleep(10);
    }
    X11Compositor(const X11Compositor&) = delete;
    X11Compositor& operator=(const X11Compositor&) = delete;

    // Starts it and waits until it has taken the screen; false when xcompmgr is missing or does not take it.
    bool start(const QString& displayName)
    {
        const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (xcompmgr.isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), displayName);
        m_process.setProcessEnvironment(env);
        m_process.start(xcompmgr, {});
        if (!m_process.waitForStarted())
            return false;
        const QDeadlineTimer deadline(10000);
        while (!running()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // Whether a compositing manager owns the first screen.
    bool running() const
    {
        xcb_connection_t* c = m_display.connection();
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, internAtom(c, "_NET_WM_CM_S0")), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        return owned;
    }

private:
    const X11Display& m_display;
    QProcess m_process;
};
