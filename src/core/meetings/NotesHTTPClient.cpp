#include "meetings/NotesHTTPClient.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

#include <cmath>
#include <memory>

#include "llm/LLMConfiguration.h"
#include "llm/LLMError.h"
#include "llm/OpenAICompatibleProvider.h"
#include "meetings/NoteTakerError.h"
#include "storage/ProviderRouting.h"

namespace {

constexpr qsizetype errorBodyBytes = 2000;

struct DeleteLater
{
    void operator()(QNetworkReply* reply) const
    {
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        return false;
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

LLMNetworkError transportError(const QNetworkReply* reply)
{
    // The idle time-out ends a reply as cancelled; nothing else cancels one here.
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return LLMNetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    return LLMNetworkError(reply->error(), reply->errorString());
}

} // namespace

NotesHTTPClient::NotesHTTPClient(NotesBackendConfig config, QNetworkAccessManager* session, double requestTimeout)
    : m_config(std::move(config)), m_session(session), m_requestTimeout(requestTimeout)
{
}

QUrl NotesHTTPClient::endpoint(const QUrl& baseURL)
{
    LLMConfiguration configuration;
    configuration.baseURL = baseURL;
    configuration.completionsPath = QStringLiteral("notes/completions");
    return OpenAICompatibleProvider::endpoint(configuration);
}

QCoro::Task<NotesResponse> NotesHTTPClient::complete(NotesRequest request)
{
    const NotesBackendConfig config = m_config;
    QPointer<QNetworkAccessManager> session = m_session;
    const double timeout = m_requestTimeout;
    if (!session || !ProviderRouting::cloudBaseURL(config.baseURL.toString()))
        throw NoteTakerError::notConfigured();

    QNetworkRequest httpRequest(endpoint(config.baseURL));
    httpRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    httpRequest.setRawHeader(OpenAICompatibleProvider::cloudKeyHeader, config.cloudAccessKey.toUtf8());
    // The key travels in a header: a redirect may move the request along the same server, never to another.
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    httpRequest.setTransferTimeout(std::max(1, int(std::lround(timeout * 1000.0))));

    const QByteArray body = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(session->post(httpRequest, body));
    co_await qCoro(reply.get()).waitForFinished();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw transportError(reply.get());
        throw NoteTakerError::invalidResponse(QStringLiteral("not an HTTP response"));
    }
    const int status = statusAttribute.toInt();
    if (status == 429)
        throw NoteTakerError::audioBudgetExceeded();
    if (status < 200 || status > 299) {
        QString text = QString::fromUtf8(reply->read(errorBodyBytes));
        // The body is shown and logged; a server that echoes the key back must not put it there.
        if (!config.cloudAccessKey.isEmpty())
            text.replace(config.cloudAccessKey, QStringLiteral("[redacted]"));
        throw NoteTakerError::http(status, text);
    }
    if (isTransportFailure(reply->error()))
        throw transportError(reply.get());

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw NoteTakerError::invalidResponse(QStringLiteral("undecodable body: ") + parseError.errorString());
    try {
        if (!document.isObject())
            throw DecodingError(QStringLiteral("expected an object"));
        NotesResponse response = Json::decode<NotesResponse>(document.object());
        co_return response;
    } catch (const DecodingError& e) {
        throw NoteTakerError::invalidResponse(QStringLiteral("undecodable body: ") + e.message());
    }
}
