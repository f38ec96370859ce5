#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <utility>

// The rules every request that carries a key or token follows, shared by the model client and cloud sync.
namespace HttpPolicy {

// Redirects are followed only within the same origin, so the key never reaches another host; the time-out is an
// idle one (no bytes moving for that long ends the request).
void applyKeyedRequestRules(QNetworkRequest& request, int idleTimeoutMs);

// Failures of the connection itself, as opposed to the error codes Qt derives from an HTTP status. A redirect that
// is not followed is an answer like any other status.
bool isTransportFailure(QNetworkReply::NetworkError error);

// The code and text of a failed transfer. The idle time-out ends a reply as "canceled"; it is named as a time-out.
std::pair<int, QString> transportFailure(const QNetworkReply& reply);

} // namespace HttpPolicy
