#include "support/PrivatePulseServer.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>

#include "support/TestWait.h"

std::unique_ptr<PrivatePulseServer> PrivatePulseServer::start()
{
    std::unique_ptr<PrivatePulseServer> server(new PrivatePulseServer);
    if (!server->m_runtime.isValid() || !server->launch())
        return nullptr;
    return server;
}

PrivatePulseServer::~PrivatePulseServer()
{
    end(SIGKILL);
}

QString PrivatePulseServer::address() const
{
    return QStringLiteral("unix:") + m_runtime.filePath(QStringLiteral("native"));
}

bool PrivatePulseServer::launch()
{
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty())
        return false;
    const QString socket = m_runtime.filePath(QStringLiteral("native"));
    QFile::remove(socket);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.setStandardOutputFile(m_runtime.filePath(QStringLiteral("pulse.log")), QIODevice::Append);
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

bool PrivatePulseServer::end(int signal)
{
    if (m_daemon.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(m_daemon.processId()), signal);
    return m_daemon.waitForFinished(10000);
}

bool PrivatePulseServer::restart()
{
    return end(SIGKILL) && launch();
}
