#pragma once

#include <QColor>
#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <signal.h>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "support/X11Properties.h"

// A compositing manager drawing every window itself, as a desktop's compositor does, on the display `display` shows:
// xcompmgr, or picom as it comes (no configuration of the user's), with the options given; stopped, and the screen let
// go of, when it goes.
class X11Compositor
{
public:
    enum class Kind
    {
        xcompmgr,
        picom
    };
    static const char* name(Kind kind) { return kind == Kind::xcompmgr ? "xcompmgr" : "picom"; }

    explicit X11Compositor(const X11Display& display) : m_display(display) {}
    ~X11Compositor()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        resume();
        m_process.terminate();
        m_process.waitForFinished(10000);
        const QDeadlineTimer deadline(10000);
        while (running() && !deadline.hasExpired())
            QThread::msleep(10);
    }
    X11Compositor(const X11Compositor&) = delete;
    X11Compositor& operator=(const X11Compositor&) = delete;

    // Starts it and waits until it has taken the screen; false when it is missing or does not take it.
    bool start(const QString& displayName, Kind kind = Kind::xcompmgr, QStringList options = {})
    {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name(kind)));
        if (program.isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), displayName);
        m_process.setProcessEnvironment(env);
        if (kind == Kind::picom)
            options = QStringList{"--config", "/dev/null"} + options;
        m_process.start(program, options);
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

    // Stops it where it is (SIGSTOP), as a busy machine or a debugger may, so it paints nothing until resumed; the
    // server and its clients go on.
    void pause() { sendSignal(SIGSTOP); }
    void resume() { sendSignal(SIGCONT); }

    // Whether the compositor draws the window itself (it redirected it): the server names its contents then.
    static bool redirects(xcb_connection_t* c, std::uint32_t window)
    {
        std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        const std::uint32_t pixmap = xcb_generate_id(c);
        xcb_generic_error_t* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
        const bool named = !error;
        std::free(error);
        if (named)
            xcb_free_pixmap(c, pixmap);
        return named;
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

    // Waits (up to 10 s) until the screen shows `colour` at `point`: the compositor has drawn it since it started.
    bool waitUntilShown(const QPoint& point, const QColor& colour) const
    {
        const QDeadlineTimer deadline(10000);
        for (;;) {
            const QImage pixel = m_display.grabRect(QRect(point, QSize(1, 1)));
            const QColor seen = pixel.isNull() ? QColor() : pixel.pixelColor(0, 0);
            if (std::abs(seen.red() - colour.red()) < 40 && std::abs(seen.green() - colour.green()) < 40 &&
                std::abs(seen.blue() - colour.blue()) < 40)
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
    }

private:
    void sendSignal(int number)
    {
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), number);
    }

    const X11Display& m_display;
    QProcess m_process;
};

// Another client's window that will not keep still: on a thread and a connection of its own, every `interval` it is
// shown and hidden in turn (blink), put at the other of two places (jump), or moved a few pixels along the line between
// them and back (drag), as its application or the window manager does it. A popup moves itself; a managed window is
// asked to move, and the window manager moves its frame.
class X11RestlessWindow
{
public:
    enum class Motion
    {
        blink,
        jump,
        drag
    };
    static const char* name(Motion motion)
    {
        return motion == Motion::blink ? "blinking" : motion == Motion::jump ? "jumping" : "dragged";
    }

    X11RestlessWindow(const QString& displayName, std::uint32_t window, Motion motion,
                      std::chrono::milliseconds interval, QPoint from, QPoint to)
        : m_connection(xcb_connect(displayName.toLocal8Bit().constData(), nullptr)), m_window(window)
    {
        m_thread = std::thread([this, motion, interval, from, to] {
            int step = 0;
            bool shown = true;
            const int steps = std::max(1, (to - from).manhattanLength() / 12);
            std::unique_lock lock(m_lock);
            while (!m_wake.wait_for(lock, interval, [this] { return m_stop; })) {
                lock.unlock();
                ++step;
                if (motion == Motion::blink) {
                    shown = !shown;
                    if (shown)
                        xcb_map_window(m_connection, m_window);
                    else
                        xcb_unmap_window(m_connection, m_window);
                } else {
                    // Along the line and back, or from end to end.
                    const int at =
                        motion == Motion::jump ? (step % 2) * steps : std::abs((step + steps) % (2 * steps) - steps);
                    const QPoint place = from + (to - from) * at / steps;
                    const std::uint32_t values[] = {std::uint32_t(place.x()), std::uint32_t(place.y())};
                    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
                }
                // Counted once the server has carried it out.
                std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
                lock.lock();
                ++m_changes;
                m_changed.notify_all();
            }
        });
    }
    ~X11RestlessWindow()
    {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        xcb_disconnect(m_connection);
    }
    X11RestlessWindow(const X11RestlessWindow&) = delete;
    X11RestlessWindow& operator=(const X11RestlessWindow&) = delete;

    // Waits (up to 10 s) for the next change the server has carried out: a screenshot taken at once follows it closely.
    bool waitForChange()
    {
        std::unique_lock lock(m_lock);
        const int seen = m_changes;
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_changes > seen; });
    }

private:
    xcb_connection_t* m_connection;
    const std::uint32_t m_window;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_changed;
    bool m_stop = false;
    int m_changes = 0;
    std::thread m_thread;
};
