/*
 * Turns a chat request into one streaming POST and its reply into stream events. streamChat checks
 * the configuration, assembles the request from endpoint, applyAuth and buildPayload, and awaits
 * the status. Outside 2xx the start of the body becomes an LLMError; otherwise the bytes pass
 * through a ChatStreamParser and its events are yielded in order. The static helpers work from
 * their arguments alone, and the members are read only before the first co_await.
 */
#include "llm/OpenAICompatibleProvider.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "llm/SSEParser.h"
#include "net/HttpExchange.h"
#include "net/NetworkError.h"

namespace {

const char* const missingModelDetail =
    "no model id is set. Enter a cloud access key to use Quillmere cloud, or set MAIN_MODEL_ID for a provider "
    "endpoint.";
const char* const missingKeyDetail =
    "no API key is set. Enter a cloud access key to use Quillmere cloud, or set MAIN_MODEL_API_KEY for a provider "
    "endpoint.";

// Wraps the map in a JSONValue so that schemas and tool parameters share its one conversion to Qt
// JSON.
QJsonObject toJsonObject(const JSONValue::Object& object)
{
    return JSONValue::object(object).toJson().toObject();
}

} // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(LLMConfiguration configuration, QNetworkAccessManager* session,
                                                   double requestTimeout)
    : m_configuration(std::move(configuration)), m_session(session), m_requestTimeout(requestTimeout)
{
}

QUrl OpenAICompatibleProvider::endpoint(const LLMConfiguration& configuration)
{
    QUrl url = configuration.baseURL;
    QString base = url.path();
    // Slashes are trimmed on both sides so that exactly one joins them: "/v1/" and
    // "/chat/completions" give "/v1/chat/completions", and an empty base path gives
    // "/chat/completions". Only the path is replaced, so a query in the base URL stays.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString path = configuration.completionsPath;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    url.setPath(base + QLatin1Char('/') + path);
    return url;
}

void OpenAICompatibleProvider::applyAuth(HttpExchange::Request& request, const LLMConfiguration& configuration)
{
    // The key travels in one of two ways, never both. A configured lane is sent only beside the
    // cloud key header; with bearer authentication it is ignored.
    if (!configuration.useCloudAccessKeyHeader) {
        request.secret = HttpExchange::Secret::bearer(configuration.apiKey);
        return;
    }
    request.secret = HttpExchange::Secret::plain(cloudKeyHeader, configuration.apiKey);
    if (configuration.lane)
        request.headers.emplaceBack(laneHeader, configuration.lane->toUtf8());
}

QJsonObject OpenAICompatibleProvider::encodeMessage(const LLMMessage& message)
{
    QJsonObject object;
    object.insert(QLatin1String("role"), LLMMessage::roleText(message.role));

    // An image turns content from a string into an array of parts, text first. Only user messages
    // take this branch; an image on another role is not sent.
    if (message.role == LLMMessage::Role::user && message.imageJPEG) {
        const QString dataURL =
            QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(message.imageJPEG->toBase64());
        object.insert(QLatin1String("content"),
                      QJsonArray{QJsonObject{{"type", "text"}, {"text", message.content}},
                                 QJsonObject{{"type", "image_url"}, {"image_url", QJsonObject{{"url", dataURL}}}}});
        return object;
    }

    if (message.role == LLMMessage::Role::tool) {
        object.insert(QLatin1String("tool_call_id"), message.toolCallID.value_or(QString()));
        object.insert(QLatin1String("content"), message.content);
        return object;
    }

    const bool hasCalls = message.toolCalls && !message.toolCalls->isEmpty();
    // content is left out only when the text is empty and there are calls; an empty message
    // without calls still sends "content": "".
    if (!message.content.isEmpty() || !hasCalls)
        object.insert(QLatin1String("content"), message.content);
    if (hasCalls) {
        QJsonArray calls;
        // The arguments go back as the streamed text, not the parsed map, so text that failed to
        // parse is repeated as the model wrote it.
        for (const LLMToolCall& call : *message.toolCalls)
            calls.append(QJsonObject{
                {"id", call.id},
                {"type", "function"},
                {"function", QJsonObject{{"name", call.name}, {"arguments", call.argumentsJSON}}},
            });
        object.insert(QLatin1String("tool_calls"), calls);
    }
    return object;
}

QJsonObject OpenAICompatibleProvider::buildPayload(const QString& modelID, const QList<LLMMessage>& messages,
                                                   int maxTokens, double temperature,
                                                   const LLMResponseFormat& responseFormat,
                                                   const std::optional<QList<LLMToolDefinition>>& tools,
                                                   bool includeStreamUsage)
{
    QJsonArray encoded;
    for (const LLMMessage& message : messages)
        encoded.append(encodeMessage(message));

    // stream is always true, because streamChat reads a successful reply only through the event
    // parser.
    QJsonObject payload{
        {"model", modelID},           {"messages", encoded}, {"max_tokens", maxTokens},
        {"temperature", temperature}, {"stream", true},
    };
    if (includeStreamUsage)
        payload.insert(QLatin1String("stream_options"), QJsonObject{{"include_usage", true}});

    switch (responseFormat.kind()) {
    case LLMResponseFormat::Kind::text:
        break;
    case LLMResponseFormat::Kind::jsonObject:
        payload.insert(QLatin1String("response_format"), QJsonObject{{"type", "json_object"}});
        break;
    case LLMResponseFormat::Kind::jsonSchema:
        payload.insert(QLatin1String("response_format"), QJsonObject{
                                                             {"type", "json_schema"},
                                                             {"json_schema",
                                                              QJsonObject{
                                                                  {"name", responseFormat.schemaName()},
                                                                  {"strict", true},
                                                                  {"schema", toJsonObject(responseFormat.schema())},
                                                              }},
                                                         });
        break;
    }

    // An empty list counts as no tools, so tool_choice is never sent without a tools array.
    if (tools && !tools->isEmpty()) {
        QJsonArray list;
        for (const LLMToolDefinition& tool : *tools)
            list.append(QJsonObject{
                {"type", "function"},
                {"function",
                 QJsonObject{
                     {"name", tool.name},
                     {"description", tool.description},
                     {"parameters", toJsonObject(tool.parameters)},
                 }},
            });
        payload.insert(QLatin1String("tools"), list);
        payload.insert(QLatin1String("tool_choice"), QStringLiteral("auto"));
    }
    return payload;
}

QCoro::AsyncGenerator<LLMStreamEvent>
OpenAICompatibleProvider::streamChat(QList<LLMMessage> messages, int maxTokens, double temperature,
                                     LLMResponseFormat responseFormat, std::optional<QList<LLMToolDefinition>> tools)
{
    // The generator starts suspended, so this body, with its configuration checks, runs when the
    // caller first pulls an event. A missing model, key or session is therefore thrown there and
    // not by the call to streamChat.
    const LLMConfiguration configuration = m_configuration;
    if (configuration.modelID.isEmpty())
        throw LLMError::notConfigured(QString::fromLatin1(missingModelDetail));
    if (configuration.apiKey.isEmpty())
        throw LLMError::notConfigured(QString::fromLatin1(missingKeyDetail));
    if (!m_session)
        throw LLMError::notConfigured(QStringLiteral("no HTTP session is available."));

    HttpExchange::Request request;
    request.url = endpoint(configuration);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    // Must follow the assignment of headers above, which would otherwise overwrite the lane header
    // added here.
    applyAuth(request, configuration);
    request.body = QJsonDocument(buildPayload(configuration.modelID, messages, maxTokens, temperature, responseFormat,
                                              tools, configuration.includeStreamUsage))
                       .toJson(QJsonDocument::Compact);
    request.idleTimeout = m_requestTimeout;
    request.maxBodyBytes = maxStreamBytes;

    std::optional<HttpExchange> exchange;
    try {
        exchange.emplace(m_session, std::move(request));
    } catch (const NetworkError& e) {
        // An address refused as insecure is a matter of settings, so it is reported as
        // notConfigured; other network errors keep their type.
        if (e.kind() != NetworkError::Kind::insecureAddress)
            throw;
        throw LLMError::notConfigured(e.message());
    }

    const std::optional<int> status = co_await exchange->response();
    if (!status)
        throw LLMError::invalidResponse(QStringLiteral("not an HTTP response"));

    if (*status < 200 || *status > 299) {
        ErrorBodyCollector collected;
        try {
            while (!collected.isFull()) {
                const std::optional<QByteArray> piece = co_await exchange->nextBytes();
                // No piece means the body has ended, and finish() then hands over a last line that
                // had no terminator. When the collector fills up first, the loop stops without
                // reading the rest.
                if (!piece) {
                    collected.finish();
                    break;
                }
                collected.feed(*piece);
            }
        } catch (const NetworkError& e) {
            // An error body is read only for its start; past the read limit that start is all there is.
            if (e.kind() != NetworkError::Kind::bodyTooLarge)
                throw;
        }
        throw LLMError::http(*status, collected.text(), exchange->sentSecretForms());
    }

    ChatStreamParser parser;
    QList<LLMStreamEvent> events;
    for (;;) {
        std::optional<QByteArray> piece;
        try {
            piece = co_await exchange->nextBytes();
        } catch (const NetworkError& e) {
            // A successful reply that outgrows maxStreamBytes is reported as an invalid response,
            // not a connection failure. Events yielded before that stay with the caller.
            if (e.kind() != NetworkError::Kind::bodyTooLarge)
                throw;
            throw LLMError::invalidResponse(e.message());
        }
        // At the end of the body finish() always leaves the parser done, by the end sequence or by
        // a server error, so the loop cannot ask for bytes again.
        if (piece)
            parser.feed(*piece, events);
        else if (!parser.isDone())
            parser.finish(events);
        // Events go out before the error check, so text that arrived in the same piece ahead of a
        // server error still reaches the caller. The list is reused, and without the clear() each
        // round would yield the old events again.
        for (LLMStreamEvent& event : events)
            co_yield event;
        events.clear();
        // A server error also marks the parser done, so this test must come before the isDone()
        // return, or the failure would look like a normal end. The detail is server text, which is
        // redacted before it enters the exception.
        if (parser.error())
            throw LLMError::invalidResponse(exchange->redacted(parser.error()->detail()));
        if (parser.isDone())
            co_return;
    }
}
