#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

#include "support/ReservedPort.h"

// An nginx of one test's own, started as its child (not a daemon) with a configuration in a folder of its own: TLS
// (and HTTP/2) on 127.0.0.1, passing every request on to a server of the test, as a real front of a model server is.
// It listens on a port of its own for each of the test's servers.
class PrivateNginx
{
public:
    struct Options
    {
        QString certificateFile;
        QString keyFile;
        // The test's servers behind it, on 127.0.0.1 over plain HTTP/1.1.
        QList<quint16> upstreamPorts;
        // nginx's keepalive_timeout: an idle client connection is closed (HTTP/2: GOAWAY, then closed) after it.
        int keepaliveTimeoutMs = 1000;
        // HTTP/2 offered beside HTTP/1.1 (ALPN); without it, HTTP/1.1 over TLS only.
        bool http2 = true;
    };

    // The nginx program, or empty when it is not installed.
    static QString executable();
    // Nothing when nginx did not start; `error` then says why.
    static std::unique_ptr<PrivateNginx> start(const Options& options, QString* error = nullptr);
    ~PrivateNginx();
    PrivateNginx(const PrivateNginx&) = delete;
    PrivateNginx& operator=(const PrivateNginx&) = delete;

    // https://127.0.0.1:<port> + path, where it passes requests on to the server with the given index.
    QUrl url(int upstream, const QString& path = QString()) const;
    // Its error log so far (what it says of each connection it closed or stream it refused).
    QByteArray log() const;

private:
    PrivateNginx() = default;
    bool launch(const Options& options, QString* error);

    QTemporaryDir m_folder;
    QProcess m_process;
    QList<quint16> m_ports;
    std::vector<std::unique_ptr<ReservedPort>> m_reserved;
};
