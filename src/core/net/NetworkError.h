#pragma once

#include <QNetworkReply>
#include <QString>

#include <stdexcept>

// The one error of an HTTP exchange that did not end in an answer a client can judge: the connection failed
// (refused, reset, cut, idle time-out, cancelled), the answer's body passed the size the client reads, or the
// request would have carried a secret to an address that may not receive one. HTTP statuses are the clients' own.
class NetworkError : public std::runtime_error
{
public:
    enum class Kind
    {
        transport,
        bodyTooLarge,
        insecureAddress
    };

    // A failure of the connection, with Qt's code and text.
    NetworkError(QNetworkReply::NetworkError code, const QString& message);

    static NetworkError bodyTooLarge(qint64 length, qint64 limit);
    static NetworkError insecureAddress(const QUrl& url);

    Kind kind() const { return m_kind; }
    // transport: Qt's code; the other kinds carry QNetworkReply::UnknownContentError.
    QNetworkReply::NetworkError code() const { return m_code; }
    QString message() const { return QString::fromStdString(what()); }
    // bodyTooLarge: the announced length or the bytes read when reading stopped (more than the limit).
    qint64 bodyLength() const { return m_bodyLength; }

private:
    NetworkError(Kind kind, QNetworkReply::NetworkError code, const QString& message, qint64 bodyLength);

    Kind m_kind;
    QNetworkReply::NetworkError m_code;
    qint64 m_bodyLength = 0;
};
