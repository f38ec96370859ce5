#pragma once

#include <QProcess>
#include <QSize>
#include <QString>
#include <memory>

// A virtual X server of a given size for one test, with the window manager and the tray panel the suite's own test
// display runs (openbox; trayer along the bottom edge, reserving its strip of the work area): for what depends on the
// size of the screen, or on a system tray of the test's own (then started without trayer). Stopped when it goes.
class PrivateX11Display
{
public:
    // Of `depth` bits per pixel, with trayer unless `withTray` is false; nothing when Xvfb, openbox or trayer is not
    // installed or the server did not start.
    static std::unique_ptr<PrivateX11Display> start(QSize screen, int depth = 24, bool withTray = true);
    // The X server alone, no window manager: nothing names the active window, and clients give themselves the keyboard
    // focus. Nothing when Xvfb is not installed or did not start.
    static std::unique_ptr<PrivateX11Display> startBare(QSize screen, int depth = 24);
    ~PrivateX11Display();
    PrivateX11Display(const PrivateX11Display&) = delete;
    PrivateX11Display& operator=(const PrivateX11Display&) = delete;

    // ":<n>".
    const QString& name() const { return m_name; }
    // Ends the X server with the signal (SIGTERM, SIGKILL), as a logout does, and waits until it has gone; its
    // clients lose their connections.
    bool endServer(int signal);

private:
    PrivateX11Display() = default;
    static void stop(QProcess& process);

    QString m_name;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
};
