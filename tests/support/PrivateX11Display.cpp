#include "support/PrivateX11Display.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/prctl.h>

#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "support/TestWait.h"
#include "support/X11Properties.h"

namespace {

// Only against a part that never shows it runs: each is waited for until it does, as long as a loaded machine needs.
constexpr int safetyNetMs = 120000;

// How a helper program ended, and the last of what it printed.
std::string ended(QProcess& process, const QByteArray& printed)
{
    QByteArray output = printed + process.readAll();
    if (output.size() > 2000)
        output = "..." + output.right(2000);
    const QString how = process.exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("was killed")
                            : QStringLiteral("ended with status %1").arg(process.exitCode());
    return QStringLiteral("%1 %2; it printed: %3")
        .arg(QFileInfo(process.program()).fileName(), how, QString::fromLocal8Bit(output.trimmed()))
        .toStdString();
}

// Waits until `ready` holds, failing the test with `what` when the process ends first or nothing shows within the
// safety net.
bool waitFor(QProcess& process, const std::function<bool()>& ready, const char* what)
{
    const bool done = waitUntil([&] { return ready() || process.state() == QProcess::NotRunning; }, safetyNetMs);
    if (done && ready())
        return true;
    if (process.state() == QProcess::NotRunning)
        ADD_FAILURE() << "the private display's " << what << " did not come up: " << ended(process, {});
    else
        ADD_FAILURE() << "the private display's " << what << " (" << process.program().toStdString()
                      << ") gave no sign that it runs within " << safetyNetMs / 1000 << " s";
    return false;
}

// Whether a window manager runs on the display: the root names its check window, which names itself (EWMH).
bool windowManagerAnnounced(const X11Display& display)
{
    const QList<std::uint32_t> check =
        windowProperty32(display.connection(), display.root(), "_NET_SUPPORTING_WM_CHECK");
    return !check.isEmpty() && windowProperty32(display.connection(), check.first(), "_NET_SUPPORTING_WM_CHECK") ==
                                   QList<std::uint32_t>{check.first()};
}

// xfwm4 reads its settings through Xfconf, on a session bus, and does not run without.
bool needsSessionBus(const QString& windowManager)
{
    return windowManager == QLatin1String("xfwm4");
}

bool trayRunning(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    const std::uint32_t selection = internAtom(c, "_NET_SYSTEM_TRAY_S0");
    if (!selection)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

} // namespace

bool PrivateX11Display::installed(const QString& windowManager, bool withTray)
{
    QStringList programs{QStringLiteral("Xvfb"), windowManager};
    if (needsSessionBus(windowManager))
        programs << QStringLiteral("dbus-daemon");
    if (withTray)
        programs << QStringLiteral("trayer");
    return std::all_of(programs.cbegin(), programs.cend(),
                       [](const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
}

std::unique_ptr<PrivateX11Display> PrivateX11Display::startBare(QSize screen, int depth)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return nullptr;
    std::unique_ptr<PrivateX11Display> display(new PrivateX11Display);
    // The servers end with the test process however it ends, killed included: left behind, they would hold what the
    // test shared with them (a death test's pipe among it) open for ever.
    for (QProcess* process : {&display->m_server, &display->m_windowManager, &display->m_tray, &display->m_bus})
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The server picks a free display number and writes it to its standard output once it takes clients.
    display->m_server.setProcessChannelMode(QProcess::SeparateChannels);
    display->m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                   QStringLiteral("0"),
                                   QStringLiteral("%1x%2x%3").arg(screen.width()).arg(screen.height()).arg(depth),
                                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!display->m_server.waitForStarted(safetyNetMs)) {
        ADD_FAILURE() << "Xvfb did not start: " << display->m_server.errorString().toStdString();
        return nullptr;
    }
    QByteArray number;
    const bool numbered = waitUntil(
        [&] {
            number += display->m_server.readAllStandardOutput();
            return number.contains('\n') || display->m_server.state() == QProcess::NotRunning;
        },
        safetyNetMs);
    if (!number.contains('\n')) {
        if (numbered)
            ADD_FAILURE() << "the private display's X server did not come up: "
                          << ended(display->m_server, display->m_server.readAllStandardError());
        else
            ADD_FAILURE() << "the private display's X server gave no display number within " << safetyNetMs / 1000
                          << " s";
        return nullptr;
    }
    display->m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return display;
}

std::unique_ptr<PrivateX11Display> PrivateX11Display::start(QSize screen, int depth, bool withTray,
                                                            const QString& windowManager)
{
    if (!installed(windowManager, withTray))
        return nullptr;
    std::unique_ptr<PrivateX11Display> display = startBare(screen, depth);
    if (!display)
        return nullptr;
    const std::unique_ptr<X11Display> connection = X11Display::open(display->m_name);
    if (!connection) {
        ADD_FAILURE() << "the private display " << display->m_name.toStdString() << " takes no connection";
        return nullptr;
    }
    if (needsSessionBus(windowManager) && !display->startBus())
        return nullptr;
    display->startClient(display->m_windowManager, windowManager, {});
    // The tray only once the window manager runs: a dock mapped before it is sometimes left without its strut.
    if (!waitFor(
            display->m_windowManager, [&] { return windowManagerAnnounced(*connection); }, "window manager"))
        return nullptr;
    if (!withTray)
        return display;
    display->startClient(display->m_tray, QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                          QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                          QStringLiteral("true"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true"),
                          QStringLiteral("--transparent"), QStringLiteral("false")});
    if (!waitFor(
            display->m_tray, [&] { return trayRunning(*connection); }, "tray"))
        return nullptr;
    return display;
}

void PrivateX11Display::startClient(QProcess& process, const QString& program, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    if (m_home.isValid())
        env.insert(QStringLiteral("HOME"), m_home.path());
    if (!m_busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    process.setProcessEnvironment(env);
    // Kept for the reason of a failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable(program), arguments);
}

bool PrivateX11Display::startBus()
{
    // Services it starts for the window manager (xfconfd) end with it, and keep their settings in the display's home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    m_bus.setProcessEnvironment(env);
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    m_bus.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                 QStringLiteral("--print-address=1")});
    QByteArray address;
    const bool finished = waitUntil(
        [&] {
            address += m_bus.readAllStandardOutput();
            return address.contains('\n') || m_bus.state() == QProcess::NotRunning;
        },
        safetyNetMs);
    if (!address.contains('\n')) {
        if (finished)
            ADD_FAILURE() << "the private display's session bus did not come up: "
                          << ended(m_bus, m_bus.readAllStandardError());
        else
            ADD_FAILURE() << "the private display's session bus gave no address within " << safetyNetMs / 1000 << " s";
        return false;
    }
    m_busAddress = QString::fromLocal8Bit(address.trimmed());
    return true;
}

PrivateX11Display::~PrivateX11Display()
{
    stop(m_tray);
    stop(m_windowManager);
    stop(m_bus);
    stop(m_server);
}

bool PrivateX11Display::endServer(int signal)
{
    if (m_server.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(m_server.processId()), signal);
    return m_server.waitForFinished(10000);
}

void PrivateX11Display::stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}
