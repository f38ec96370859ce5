/*
 * Sets the redirect and time-out rules on a request and sorts reply errors into connection
 * failures and answers.
 */
#include "util/HttpPolicy.h"

#include <algorithm>

namespace HttpPolicy {

void applyKeyedRequestRules(QNetworkRequest& request, int idleTimeoutMs)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Qt takes 0 as "no time-out", so zero and negative values become 1 ms.
    request.setTransferTimeout(std::max(1, idleTimeoutMs));
}

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Both codes lie below the proxy range, so the comparison below would count them as failures.
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        return false;
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

std::pair<int, QString> transportFailure(const QNetworkReply& reply)
{
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return {QNetworkReply::TimeoutError, QStringLiteral("The request timed out.")};
    return {reply.error(), reply.errorString()};
}

} // namespace HttpPolicy
