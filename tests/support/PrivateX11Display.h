#pragma once

#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A virtual X server of a given size for one test, with the window manager and the tray panel the suite's own test
// display runs (openbox; trayer along the bottom edge, reserving its strip of the work area), or another window
// manager (fluxbox, icewm, xfwm4: any that announces itself on the root as EWMH asks): for what depends on the size of
// the screen, on a system tray of the test's own (then started without trayer), or on the window manager. Stopped when
// it goes.
class PrivateX11Display
{
public:
    // Whether Xvfb, the window manager's program (and the session bus it needs) and, with a tray, trayer are installed.
    static bool installed(const QString& windowManager = QStringLiteral("openbox"), bool withTray = true);

    // Of `depth` bits per pixel, with trayer unless `withTray` is false, under `windowManager` (a program started
    // without arguments). Nothing when a program it needs is not installed (installed() tells). Each part is waited
    // for until it shows that it runs, however slowly a loaded machine starts it: the server until it takes a display,
    // the window manager until it announces itself on the root, the tray until it owns the tray selection; one that
    // ends first or gives no sign within two minutes fails the running test, saying which and what it printed, and
    // gives nothing.
    static std::unique_ptr<PrivateX11Display> start(QSize screen, int depth = 24, bool withTray = true,
                                                    const QString& windowManager = QStringLiteral("openbox"));
    // The X server alone, no window manager: nothing names the active window, and clients give themselves the keyboard
    // focus. Nothing when Xvfb is not installed; waited for and failing as start() does.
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
    // Starts one of the display's clients with its own home folder, so a window manager writes its settings there.
    void startClient(QProcess& process, const QString& program, const QStringList& arguments);
    // Starts the session bus; false, the test failed saying why, when it does not come up.
    bool startBus();

    QString m_name;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    // A session bus of the display's own, for a window manager that reads its settings through one (xfwm4).
    QProcess m_bus;
    QString m_busAddress;
    QTemporaryDir m_home;
};
