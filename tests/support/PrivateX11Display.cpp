#include "support/PrivateX11Display.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

#include "platform/X11Display.h"
#include "support/TestWait.h"
#include "support/X11Properties.h"

std::unique_ptr<PrivateX11Display> PrivateX11Display::startBare(QSize screen, int depth)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return nullptr;
    std::unique_ptr<PrivateX11Display> display(new PrivateX11Display);
    // The servers end with the test process however it ends, killed included: left behind, they would hold what the
    // test shared with them (a death test's pipe among it) open for ever.
    for (QProcess* process : {&display->m_server, &display->m_windowManager, &display->m_tray})
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The server picks a free display number and writes it to its standard output.
    display->m_server.setProcessChannelMode(QProcess::SeparateChannels);
    display->m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                   QStringLiteral("0"),
                                   QStringLiteral("%1x%2x%3").arg(screen.width()).arg(screen.height()).arg(depth),
                                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!display->m_server.waitForStarted())
        return nullptr;
    QByteArray number;
    waitUntil(
        [&] {
            number += display->m_server.readAllStandardOutput();
            return number.contains('\n') || display->m_server.state() == QProcess::NotRunning;
        },
        10000);
    if (!number.contains('\n'))
        return nullptr;
    display->m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return display;
}

std::unique_ptr<PrivateX11Display> PrivateX11Display::start(QSize screen, int depth, bool withTray)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (openbox.isEmpty() || trayer.isEmpty())
        return nullptr;
    std::unique_ptr<PrivateX11Display> display = startBare(screen, depth);
    if (!display)
        return nullptr;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display->m_name);
    for (QProcess* process : {&display->m_windowManager, &display->m_tray}) {
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(QProcess::nullDevice());
    }
    display->m_windowManager.start(openbox, {});
    // The tray only once the window manager runs: a dock mapped before it is sometimes left without its strut.
    const std::unique_ptr<X11Display> connection = X11Display::open(display->m_name);
    if (!connection || !waitUntil(
                           [&] {
                               return !windowProperty32(connection->connection(), connection->root(),
                                                        "_NET_SUPPORTING_WM_CHECK")
                                           .isEmpty();
                           },
                           10000))
        return nullptr;
    if (!withTray) {
        if (!display->m_windowManager.waitForStarted())
            return nullptr;
        return display;
    }
    display->m_tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                   QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                   QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                   QStringLiteral("true"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true"),
                                   QStringLiteral("--transparent"), QStringLiteral("false")});
    if (!display->m_windowManager.waitForStarted() || !display->m_tray.waitForStarted())
        return nullptr;
    return display;
}

PrivateX11Display::~PrivateX11Display()
{
    stop(m_tray);
    stop(m_windowManager);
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
