/*
 * Gives one test a PulseAudio daemon that it may pause, kill and restart. launch() starts it with
 * a native socket and a null sink, and waits until the socket file appears in the temporary
 * folder; restart() ends it and launches again at the same path, so the address stays valid.
 * Signals drive the rest: pause() and resume() send one and read /proc until the change shows, and
 * m_paused tells end() that the daemon has to be woken to act on its signal.
 */
#include "support/PrivatePulseServer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <utility>

#include "support/TestWait.h"

std::unique_ptr<PrivatePulseServer> PrivatePulseServer::start()
{
    std::unique_ptr<PrivatePulseServer> server(new PrivatePulseServer);
    if (!server->m_runtime.isValid() || !server->launch())
        return nullptr;
    return server;
}

namespace {

// The state letter of a process, from /proc ('T' once stopped); nothing once it has gone.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold spaces or a closing parenthesis, so the last one is
    // sought: in "42 (pulseaudio) T 1" it is at 14 and the state at 16.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 0;
}

} // namespace

PrivatePulseServer::~PrivatePulseServer()
{
    end(SIGKILL);
}

QString PrivatePulseServer::socketPath() const
{
    return m_runtime.filePath(QStringLiteral("native"));
}

QString PrivatePulseServer::address() const
{
    return QStringLiteral("unix:") + socketPath();
}

bool PrivatePulseServer::launch()
{
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty())
        return false;
    const QString socket = socketPath();
    // A killed daemon leaves its socket file behind, and the wait below would take it for the new
    // daemon's.
    QFile::remove(socket);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.setStandardOutputFile(m_runtime.filePath(QStringLiteral("pulse.log")), QIODevice::Append);
    // A paused daemon never ends by itself: it ends with the test, however the test ends.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_paused = false;
    m_daemon.start(pulseaudio,
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--disallow-exit"), QStringLiteral("--log-target=stderr"),
                    QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                    QStringLiteral("--load=module-null-sink sink_name=quillmere_private")});
    if (!m_daemon.waitForStarted())
        return false;
    // The daemon listens once every module is loaded.
    return waitUntil([&] { return QFileInfo::exists(socket) || m_daemon.state() == QProcess::NotRunning; }, 10000) &&
           m_daemon.state() == QProcess::Running;
}

// True when the daemon has gone or was not running at all; false when it outlives the signal by
// ten seconds.
bool PrivatePulseServer::end(int signal)
{
    if (m_daemon.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(m_daemon.processId()), signal);
    // A stopped process takes no signal but SIGKILL until it runs again.
    if (std::exchange(m_paused, false))
        ::kill(pid_t(m_daemon.processId()), SIGCONT);
    return m_daemon.waitForFinished(10000);
}

bool PrivatePulseServer::restart()
{
    return end(SIGKILL) && launch();
}

bool PrivatePulseServer::pause()
{
    if (m_daemon.state() != QProcess::Running || ::kill(pid_t(m_daemon.processId()), SIGSTOP) != 0)
        return false;
    m_paused = true;
    // kill() can return before the process has stopped, so the state is read until it shows 'T'.
    return waitUntil([&] { return processState(m_daemon.processId()) == 'T'; });
}

bool PrivatePulseServer::resume()
{
    if (m_daemon.state() != QProcess::Running || ::kill(pid_t(m_daemon.processId()), SIGCONT) != 0)
        return false;
    m_paused = false;
    return waitUntil([&] { return processState(m_daemon.processId()) != 'T'; });
}

int PrivatePulseServer::waitingConnections() const
{
    // A connection the daemon has not accepted yet is listed with the socket's path, in state 02 (connecting).
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray path = socketPath().toLocal8Bit();
    int waiting = 0;
    for (const QByteArray& line : sockets.readAll().split('\n')) {
        // Runs of blanks are folded first, so the columns split evenly: the sixth is the state,
        // the eighth the path. Sockets without a name have only seven fields; the listening socket
        // carries the same path but another state, and is not counted.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields.at(7) == path && fields.at(5) == "02")
            ++waiting;
    }
    return waiting;
}
