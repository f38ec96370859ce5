/*
 * Turns each kind of failure into one exception by way of the private constructor, which hands the
 * text to std::runtime_error as UTF-8 for message() to read back. The public constructor always
 * yields a transport error with a body length of 0.
 */
#include "net/NetworkError.h"

#include <QUrl>

NetworkError::NetworkError(QNetworkReply::NetworkError code, const QString& message)
    : NetworkError(Kind::transport, code, message, 0)
{
}

NetworkError::NetworkError(Kind kind, QNetworkReply::NetworkError code, const QString& message, qint64 bodyLength)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_code(code), m_bodyLength(bodyLength)
{
}

NetworkError NetworkError::bodyTooLarge(qint64 length, qint64 limit)
{
    return NetworkError(Kind::bodyTooLarge, QNetworkReply::UnknownContentError,
                        QStringLiteral("The response is larger than %1 bytes.").arg(limit), length);
}

NetworkError NetworkError::insecureAddress(const QUrl& url)
{
    // User name and password are dropped from the address, since this text can be shown.
    return NetworkError(Kind::insecureAddress, QNetworkReply::UnknownContentError,
                        QStringLiteral("A key or token is sent only over https, or plain http to this machine: ") +
                            url.toDisplayString(QUrl::RemoveUserInfo),
                        0);
}
