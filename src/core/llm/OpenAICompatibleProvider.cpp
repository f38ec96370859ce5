#include "llm/OpenAICompatibleProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

#include <coroutine>

#include "llm/SSEParser.h"
#include "util/HttpPolicy.h"

namespace {

const char* const missingModelDetail =
    "no model id is set. Enter a cloud access key to use Quillmere cloud, or set MAIN_MODEL_ID for a provider "
    "endpoint.";
const char* const missingKeyDetail =
    "no API key is set. Enter a cloud access key to use Quillmere cloud, or set MAIN_MODEL_API_KEY for a provider "
    "endpoint.";

// Owns a reply for the life of one stream: when the stream ends or its consumer abandons it, an unfinished
// request is aborted. Deletion is deferred because the stream may be abandoned from inside a signal of the
// reply itself.
class ReplyHandle
{
public:
    explicit ReplyHandle(QNetworkReply* reply) : m_reply(reply) {}
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    ~ReplyHandle()
    {
        if (!m_reply)
            return;
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }

    // Null once the reply is gone (its session was destroyed).
    QNetworkReply* get() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

// Suspends until the reply has bytes to read, finishes or is destroyed. Destroying the awaiter (the stream
// abandoned while waiting) drops the connections, so nothing resumes a dead coroutine.
class ReplyActivity
{
public:
    explicit ReplyActivity(QNetworkReply* reply) : m_reply(reply) {}
    ReplyActivity(const ReplyActivity&) = delete;
    ReplyActivity& operator=(const ReplyActivity&) = delete;
    ~ReplyActivity() { disconnectAll(); }

    bool await_ready() const { return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // The awaiter outlives the suspension, so `this` stays valid until one of these fires; nothing
        // touches it after resuming, since the coroutine may be destroyed before resume() returns.
        auto wake = [this, awaiting] {
            disconnectAll();
            awaiting.resume();
        };
        QNetworkReply* reply = m_reply.data();
        m_connections[0] = QObject::connect(reply, &QIODevice::readyRead, reply, wake);
        m_connections[1] = QObject::connect(reply, &QNetworkReply::finished, reply, wake);
        m_connections[2] = QObject::connect(reply, &QObject::destroyed, wake);
    }

    void await_resume() const noexcept {}

private:
    void disconnectAll()
    {
        for (QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
    }

    QPointer<QNetworkReply> m_reply;
    QMetaObject::Connection m_connections[3];
};

// The transfer time-out ends a reply as "canceled"; nothing else cancels a reply whose stream is still read.
LLMNetworkError transportError(QNetworkReply* reply)
{
    if (!reply)
        return LLMNetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    const auto [code, message] = HttpPolicy::transportFailure(*reply);
    return LLMNetworkError(code, message);
}

QJsonObject toJsonObject(const JSONValue::Object& object)
{
    return JSONValue::object(object).toJson().toObject();
}

// Error texts are shown and logged; a server that echoes the key back must not put it there.
QString withoutSecret(QString text, const QString& secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

// What has arrived so far; an aborted reply is closed and has nothing more to give.
QByteArray takeAvailable(QNetworkReply* reply)
{
    return reply->isOpen() ? reply->readAll() : QByteArray();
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
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString path = configuration.completionsPath;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    url.setPath(base + QLatin1Char('/') + path);
    return url;
}

void OpenAICompatibleProvider::applyAuth(QNetworkRequest& request, const LLMConfiguration& configuration)
{
    if (!configuration.useCloudAccessKeyHeader) {
        request.setRawHeader("Authorization", "Bearer " + configuration.apiKey.toUtf8());
        return;
    }
    request.setRawHeader(cloudKeyHeader, configuration.apiKey.toUtf8());
    if (configuration.lane)
        request.setRawHeader(laneHeader, configuration.lane->toUtf8());
}

QJsonObject OpenAICompatibleProvider::encodeMessage(const LLMMessage& message)
{
    QJsonObject object;
    object.insert(QLatin1String("role"), LLMMessage::roleText(message.role));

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
    if (!message.content.isEmpty() || !hasCalls)
        object.insert(QLatin1String("content"), message.content);
    if (hasCalls) {
        QJsonArray calls;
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
    const LLMConfiguration configuration = m_configuration;
    if (configuration.modelID.isEmpty())
        throw LLMError::notConfigured(QString::fromLatin1(missingModelDetail));
    if (configuration.apiKey.isEmpty())
        throw LLMError::notConfigured(QString::fromLatin1(missingKeyDetail));
    if (!m_session)
        throw LLMError::notConfigured(QStringLiteral("no HTTP session is available."));

    QNetworkRequest request(endpoint(configuration));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    applyAuth(request, configuration);
    // The key travels in a header: a redirect may move the request along the same server, never to another.
    HttpPolicy::applyKeyedRequestRules(request, int(std::lround(m_requestTimeout * 1000.0)));

    const QByteArray body = QJsonDocument(buildPayload(configuration.modelID, messages, maxTokens, temperature,
                                                       responseFormat, tools, configuration.includeStreamUsage))
                                .toJson(QJsonDocument::Compact);
    ReplyHandle handle(m_session->post(request, body));

    // Headers first (or the end of an exchange that never got any).
    while (handle.get() && !handle.get()->isFinished() &&
           !handle.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await ReplyActivity(handle.get());
    if (!handle.get())
        throw transportError(nullptr);

    QNetworkReply* reply = handle.get();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw transportError(reply);
        throw LLMError::invalidResponse(QStringLiteral("not an HTTP response"));
    }
    const int status = statusAttribute.toInt();

    if (status < 200 || status > 299) {
        ErrorBodyCollector collected;
        for (;;) {
            const bool finished = reply->isFinished();
            collected.feed(takeAvailable(reply));
            if (collected.isFull())
                break;
            if (finished) {
                if (HttpPolicy::isTransportFailure(reply->error()))
                    throw transportError(reply);
                collected.finish();
                break;
            }
            co_await ReplyActivity(reply);
            if (!handle.get())
                throw transportError(nullptr);
        }
        throw LLMError::http(status, withoutSecret(collected.text(), configuration.apiKey));
    }

    ChatStreamParser parser;
    QList<LLMStreamEvent> events;
    for (;;) {
        const bool finished = reply->isFinished();
        parser.feed(takeAvailable(reply), events);
        if (finished && !parser.isDone() && reply->error() == QNetworkReply::NoError)
            parser.finish(events);
        for (LLMStreamEvent& event : events)
            co_yield event;
        events.clear();
        if (parser.error())
            throw LLMError::invalidResponse(withoutSecret(parser.error()->detail(), configuration.apiKey));
        if (parser.isDone())
            co_return;
        if (finished)
            throw transportError(reply);
        co_await ReplyActivity(reply);
        if (!handle.get())
            throw transportError(nullptr);
    }
}
