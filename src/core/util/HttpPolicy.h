#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <stdexcept>

// A failure of the connection itself (refused, reset, cut, idle time-out), as opposed to an HTTP status.
class NetworkError : public std::runtime_error
{
public:
    NetworkError(QNetworkReply::NetworkError code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code)
    {
    }

    QNetworkReply::NetworkError code() const { return m_code; }
    QString message() const { return QString::fromStdString(what()); }

private:
    QNetworkReply::NetworkError m_code;
};

// The rules every request carrying a key or token follows.
namespace HttpPolicy {

// Redirects are followed only within the same scheme, host and port, so a secret in a header never reaches
// another server; a redirect elsewhere ends the request with its 3xx status.
void keepOnOrigin(QNetworkRequest& request);

// A secret may travel to this address: https, or plain http to a loopback host.
bool maySendSecret(const QUrl& url);

// Failures of the connection itself, as opposed to the error codes Qt derives from an HTTP status. A redirect
// that is not followed is an answer like any other status.
bool isTransportFailure(QNetworkReply::NetworkError error);

// The error of a reply that failed in transport; the idle time-out ends a reply as "canceled", so that reads as
// a time-out. A reply that is already gone counts as cancelled.
NetworkError transportError(const QNetworkReply* reply);

// Text shown or logged must never hold the secret, even when a server echoes it back.
QString withoutSecret(QString text, const QString& secret);

} // namespace HttpPolicy
