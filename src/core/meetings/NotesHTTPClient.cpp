/*
 * Carries one notes request as a JSON POST and ends in either a decoded NotesResponse or an
 * exception. complete() checks the session and base address, builds an HttpExchange, then awaits
 * it twice: first for the status, then for the body. The status picks the read, a short prefix for
 * an error or the capped full body for a success. Configuration and answer problems surface as
 * NoteTakerError, while other NetworkErrors pass through untouched.
 */
#include "meetings/NotesHTTPClient.h"

#include <QJsonDocument>
#include <QPointer>

#include <optional>

#include "llm/LLMConfiguration.h"
#include "llm/OpenAICompatibleProvider.h"
#include "meetings/NoteTakerError.h"
#include "net/HttpExchange.h"
#include "net/NetworkError.h"
#include "storage/ProviderRouting.h"

namespace {

constexpr qsizetype errorBodyBytes = 2000;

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
    // No member is read after the first co_await, so the later steps work from the coroutine's own
    // locals.
    const NotesBackendConfig config = m_config;
    QPointer<QNetworkAccessManager> session = m_session;
    if (!session || !ProviderRouting::cloudBaseURL(config.baseURL.toString()))
        throw NoteTakerError::notConfigured();

    HttpExchange::Request httpRequest;
    httpRequest.url = endpoint(config.baseURL);
    httpRequest.method = "POST";
    httpRequest.headers = {{"Content-Type", "application/json"}};
    httpRequest.secret = HttpExchange::Secret::plain(OpenAICompatibleProvider::cloudKeyHeader, config.cloudAccessKey);
    // A 20-minute audio chunk is uploaded and charged once: the exchange never sends the body a second time.
    httpRequest.body = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact);
    httpRequest.idleTimeout = m_requestTimeout;
    httpRequest.maxBodyBytes = maxResponseBytes;
    // Held in an optional because construction may throw inside the try, while the object has to
    // live on for the awaits below.
    std::optional<HttpExchange> exchange;
    try {
        exchange.emplace(session.data(), std::move(httpRequest));
    } catch (const NetworkError& e) {
        if (e.kind() != NetworkError::Kind::insecureAddress)
            throw;
        throw NoteTakerError::notConfigured();
    }

    const std::optional<int> status = co_await exchange->response();
    if (!status)
        throw NoteTakerError::invalidResponse(QStringLiteral("not an HTTP response"));
    // Tested before the general range, which would otherwise report 429 as a plain http error; the
    // body is not read.
    if (*status == 429)
        throw NoteTakerError::audioBudgetExceeded();
    if (*status < 200 || *status > 299) {
        const QByteArray start = co_await exchange->readBodyPrefix(errorBodyBytes);
        // The body is shown and logged; a server that echoes the key back must not put it there.
        throw NoteTakerError::http(*status, QString::fromUtf8(start), exchange->sentSecretForms());
    }

    QByteArray body;
    try {
        body = co_await exchange->readBody();
    } catch (const NetworkError& e) {
        // An answer above maxResponseBytes counts as a bad answer, whereas a connection lost
        // midway stays a NetworkError.
        if (e.kind() != NetworkError::Kind::bodyTooLarge)
            throw;
        throw NoteTakerError::invalidResponse(e.message());
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw NoteTakerError::invalidResponse(QStringLiteral("undecodable body: ") + parseError.errorString());
    // Valid JSON can still have the wrong shape, such as a top-level array. That case throws
    // inside the try so it gets the same "undecodable body" wrapping as a field that fails to
    // decode.
    try {
        if (!document.isObject())
            throw DecodingError(QStringLiteral("expected an object"));
        NotesResponse response = Json::decode<NotesResponse>(document.object());
        co_return response;
    } catch (const DecodingError& e) {
        throw NoteTakerError::invalidResponse(QStringLiteral("undecodable body: ") + e.message());
    }
}
