#include "util/HttpPolicy.h"

#include <QHostAddress>

namespace HttpPolicy {

void keepOnOrigin(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

bool maySendSecret(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        return false;
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

NetworkError transportError(const QNetworkReply* reply)
{
    if (!reply)
        return NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    return NetworkError(reply->error(), reply->errorString());
}

QString withoutSecret(QString text, const QString& secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

} // namespace HttpPolicy
