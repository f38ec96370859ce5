/*
 * Runs a real nginx as a child process for one test, as a TLS front for the test's own plain HTTP
 * servers. start() calls launch() until one attempt has nginx listening; launch() picks a port for
 * each upstream, writes the configuration into the temporary folder and starts the program on it.
 * Position ties the lists together: an upstream port, its entry in m_ports and the index given to
 * url() belong to the same server. The destructor ends the process before the folder with its logs
 * goes.
 */
#include "support/PrivateNginx.h"

#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>
#include <sys/prctl.h>

#include "support/TestWait.h"

namespace {

// Tells whether something takes TCP connections on the local port, giving it 200 ms; no TLS
// handshake is tried, so the certificate plays no part here.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

QString PrivateNginx::executable()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!found.isEmpty())
        return found;
    // Where Debian puts it, outside an ordinary account's PATH.
    return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

// Makes up to five attempts, each with newly reserved ports, and keeps the first that works. A
// failed attempt leaves its reason in `error` even if a later one succeeds, so the text counts
// only with a null result.
std::unique_ptr<PrivateNginx> PrivateNginx::start(const Options& options, QString* error)
{
    std::unique_ptr<PrivateNginx> nginx(new PrivateNginx);
    if (!nginx->m_folder.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return nullptr;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (nginx->launch(options, error))
            return nginx;
    }
    return nullptr;
}

PrivateNginx::~PrivateNginx()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Fast shutdown; killed when it does not end.
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// `path` is appended as it is, so it has to start with a slash. An index outside the list yields
// port 0.
QUrl PrivateNginx::url(int upstream, const QString& path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_ports.value(upstream)).arg(path));
}

QByteArray PrivateNginx::log() const
{
    QFile file(m_folder.filePath(QStringLiteral("error.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PrivateNginx::launch(const Options& options, QString* error)
{
    const QString nginx = executable();
    if (nginx.isEmpty()) {
        if (error)
            *error = QStringLiteral("nginx is not installed");
        return false;
    }
    const QString folder = m_folder.path();
    // Held while it runs, so that nothing else on the machine takes one before it listens there.
    m_reserved.clear();
    // Both lists start over, so a repeated attempt stays in step with the upstreams.
    m_ports.clear();
    for (qsizetype index = 0; index < options.upstreamPorts.size(); ++index) {
        m_reserved.push_back(std::make_unique<ReservedPort>());
        if (!m_reserved.back()->port()) {
            if (error)
                *error = QStringLiteral("no free port");
            return false;
        }
        m_ports << m_reserved.back()->port();
    }
    QString servers;
    for (qsizetype index = 0; index < options.upstreamPorts.size(); ++index) {
        // Certificate, key and listen options go in through one arg() call, which does not search
        // inserted text again, so a percent sign in a path survives. Connections to an upstream
        // are reused only with HTTP/1.1 and an emptied Connection header, hence both beside
        // keepalive; with buffering off, bodies pass through as they arrive.
        servers += QStringLiteral(R"(
    upstream test_server_%1 {
        server 127.0.0.1:%2;
        keepalive 8;
    }
    server {
        listen 127.0.0.1:%3 %6;
        ssl_certificate %4;
        ssl_certificate_key %5;
        location / {
            proxy_pass http://test_server_%1;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
            proxy_request_buffering off;
        }
    }
)")
                       .arg(index)
                       .arg(options.upstreamPorts[index])
                       .arg(m_ports[index])
                       .arg(options.certificateFile, options.keyFile,
                            options.http2 ? QStringLiteral("ssl http2") : QStringLiteral("ssl"));
    }
    // Every path it writes lies in the folder; one worker in the process started (no master), so it ends with it.
    const QByteArray configuration = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log info;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path %1/client_body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    keepalive_timeout %2ms;
%3}
)")
                                         .arg(folder)
                                         .arg(options.keepaliveTimeoutMs)
                                         .arg(servers)
                                         .toUtf8();
    QFile file(m_folder.filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(configuration) != configuration.size()) {
        if (error)
            *error = QStringLiteral("cannot write nginx.conf");
        return false;
    }
    file.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_folder.filePath(QStringLiteral("output.log")), QIODevice::Append);
    // It ends with the test, however the test ends.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -e names the error log for messages from before the configuration is read, so a mistake in
    // it shows up in log() too.
    m_process.start(nginx, {QStringLiteral("-p"), folder, QStringLiteral("-e"), folder + QStringLiteral("/error.log"),
                            QStringLiteral("-c"), file.fileName()});
    if (!m_process.waitForStarted()) {
        if (error)
            *error = QStringLiteral("nginx did not start: ") + m_process.errorString();
        return false;
    }
    const auto listening = [&] { return std::all_of(m_ports.cbegin(), m_ports.cend(), accepts); };
    // The wait also ends when nginx exits, for example on a port already taken, so the state is
    // checked again to tell the two outcomes apart.
    if (waitUntil([&] { return m_process.state() == QProcess::NotRunning || listening(); }, 20000) &&
        m_process.state() == QProcess::Running)
        return true;
    if (error)
        *error = QStringLiteral("nginx did not listen: ") + QString::fromUtf8(log().right(2000));
    // The same QProcess serves the next attempt, and it starts nothing while its old process runs.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    return false;
}
