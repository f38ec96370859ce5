/*
 * Drains an LLM event stream into one value and turns its events into text that tests can compare.
 * collect() stores an exception instead of letting it out, so the events delivered before a
 * failure stay available. The accessors of the result rethrow that stored exception internally to
 * find out its type.
 */
#include "StreamTestSupport.h"

#include <QJsonDocument>

LLMMessage makeMessage(LLMMessage::Role role, const QString& content)
{
    LLMMessage message;
    message.role = role;
    message.content = content;
    return message;
}

QString describe(const LLMStreamEvent& event)
{
    switch (event.kind()) {
    case LLMStreamEvent::Kind::token:
        return QStringLiteral("token:") + event.text();
    case LLMStreamEvent::Kind::usage:
        return QStringLiteral("usage:%1/%2").arg(event.promptTokens()).arg(event.completionTokens());
    case LLMStreamEvent::Kind::finished:
        return QStringLiteral("finished");
    case LLMStreamEvent::Kind::toolCalls: {
        QStringList calls;
        for (const LLMToolCall& call : event.calls()) {
            // The arguments pass through a QJsonObject, which sorts its keys, so the parsed= part
            // does not depend on the order in which they arrived; raw= keeps the text as received.
            const QByteArray parsed =
                QJsonDocument(JSONValue::object(call.arguments).toJson().toObject()).toJson(QJsonDocument::Compact);
            // The four-argument arg() substitutes in one pass, so a "%1" inside the arguments is
            // not replaced again.
            calls << QStringLiteral("%1 %2 raw=%3 parsed=%4")
                         .arg(call.id, call.name, call.argumentsJSON, QString::fromUtf8(parsed));
        }
        return QStringLiteral("calls:[") + calls.join(QStringLiteral(" | ")) + QLatin1Char(']');
    }
    }
    return QString();
}

QStringList describe(const QList<LLMStreamEvent>& events)
{
    QStringList out;
    for (const LLMStreamEvent& event : events)
        out << describe(event);
    return out;
}

QString CollectedStream::errorText() const
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
}

// An error of another type gives no value here, so a test can tell an LLM failure from a network
// one.
std::optional<LLMError> CollectedStream::llmError() const
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const LLMError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<NetworkError> CollectedStream::networkError() const
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<CollectedStream> collect(QCoro::AsyncGenerator<LLMStreamEvent> stream)
{
    CollectedStream result;
    try {
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
            result.events.append(*it);
    } catch (...) {
        // The exception_ptr keeps the exception object alive after this handler ends.
        result.error = std::current_exception();
    }
    co_return result;
}
