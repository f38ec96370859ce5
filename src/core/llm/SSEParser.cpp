/*
 * Turns response bytes into stream events, or into the text of an error body. ChatStreamParser
 * cuts the bytes into lines, decodes each data line completely and only then applies it: text and
 * usage become events at once, while tool-call fragments wait in the accumulator until the stream
 * ends. Call feed() for each piece and finish() when the body ends. m_done is never cleared, so a
 * parser serves one reply. ErrorBodyCollector shares the line splitter but keeps the lines as
 * plain text.
 */
#include "llm/SSEParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "util/Text.h"

namespace {

// One data line, decoded before anything of it is applied: a line with a wrong type anywhere is dropped whole.
struct ToolCallDelta
{
    // When absent, handlePayload uses the call's position in its array as the key.
    std::optional<qint64> index;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> arguments;
};

struct Choice
{
    // Tells a missing delta from an empty one; a choice without a delta is skipped when the chunk
    // is applied.
    bool hasDelta = false;
    std::optional<QString> content;
    QList<ToolCallDelta> toolCalls;
};

struct StreamChunk
{
    QList<Choice> choices;
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    bool hasUsage = false;
};

// Null counts as missing, so a chunk with "content": null or "usage": null is not dropped for a
// wrong type.
bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

// The read helpers return false only for a wrong type. A missing member returns true and leaves
// out untouched, so callers tell the two apart by looking at out.
bool readString(const QJsonObject& o, QLatin1String key, std::optional<QString>& out)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readWholeNumber(const QJsonObject& o, QLatin1String key, std::optional<qint64>& out)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // 3.0 passes and 3.5 does not. The bounds lie just inside the qint64 range, which keeps the
    // cast below defined.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
        return false;
    // toInteger keeps integers exact that a double would round, those beyond 2^53; the cast value
    // is only the fallback.
    out = v.toInteger(static_cast<qint64>(d));
    return true;
}

// Reads an optional member that must be an object; false on a wrong type.
bool readObject(const QJsonObject& o, QLatin1String key, std::optional<QJsonObject>& out)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (!v.isObject())
        return false;
    out = v.toObject();
    return true;
}

bool readArrayOfObjects(const QJsonObject& o, QLatin1String key, std::optional<QList<QJsonObject>>& out)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (!v.isArray())
        return false;
    // Filled locally and moved at the end, so a bad item halfway leaves out unset.
    QList<QJsonObject> items;
    const QJsonArray array = v.toArray();
    items.reserve(array.size());
    for (const QJsonValue& item : array) {
        if (!item.isObject())
            return false;
        items.append(item.toObject());
    }
    out = std::move(items);
    return true;
}

// On false, out may be partly filled; the failure passes up through decodeChoice to decodeChunk,
// which discards the whole chunk.
bool decodeToolCallDelta(const QJsonObject& o, ToolCallDelta& out)
{
    if (!readWholeNumber(o, QLatin1String("index"), out.index) || !readString(o, QLatin1String("id"), out.id))
        return false;
    std::optional<QJsonObject> function;
    if (!readObject(o, QLatin1String("function"), function))
        return false;
    if (function)
        return readString(*function, QLatin1String("name"), out.name) &&
               readString(*function, QLatin1String("arguments"), out.arguments);
    return true;
}

bool decodeChoice(const QJsonObject& o, Choice& out)
{
    std::optional<QJsonObject> delta;
    if (!readObject(o, QLatin1String("delta"), delta))
        return false;
    if (!delta)
        return true;
    out.hasDelta = true;
    if (!readString(*delta, QLatin1String("content"), out.content))
        return false;
    std::optional<QList<QJsonObject>> calls;
    if (!readArrayOfObjects(*delta, QLatin1String("tool_calls"), calls))
        return false;
    if (calls) {
        for (const QJsonObject& call : *calls) {
            ToolCallDelta decoded;
            if (!decodeToolCallDelta(call, decoded))
                return false;
            out.toolCalls.append(std::move(decoded));
        }
    }
    return true;
}

// One wrong type rejects everything in the line: with content "Hi" in a choice and
// "prompt_tokens": "3" in usage, the result is nullopt and "Hi" is not emitted.
std::optional<StreamChunk> decodeChunk(const QJsonObject& o)
{
    StreamChunk chunk;
    std::optional<QList<QJsonObject>> choices;
    if (!readArrayOfObjects(o, QLatin1String("choices"), choices))
        return std::nullopt;
    if (choices) {
        for (const QJsonObject& choice : *choices) {
            Choice decoded;
            if (!decodeChoice(choice, decoded))
                return std::nullopt;
            chunk.choices.append(std::move(decoded));
        }
    }
    std::optional<QJsonObject> usage;
    if (!readObject(o, QLatin1String("usage"), usage))
        return std::nullopt;
    if (usage) {
        chunk.hasUsage = true;
        if (!readWholeNumber(*usage, QLatin1String("prompt_tokens"), chunk.promptTokens) ||
            !readWholeNumber(*usage, QLatin1String("completion_tokens"), chunk.completionTokens))
            return std::nullopt;
    }
    return chunk;
}

// The readable message of an in-stream error: {"error": "text"} or {"error": {"message": "text", ...}}.
QString errorMessage(const QJsonValue& error)
{
    if (error.isString() && !error.toString().isEmpty())
        return error.toString();
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (message.isString() && !message.toString().isEmpty())
            return message.toString();
        // An object without a usable message is shown whole as compact JSON, so its other fields,
        // such as a code, are not lost.
        return QString::fromUtf8(QJsonDocument(error.toObject()).toJson(QJsonDocument::Compact));
    }
    if (error.isArray())
        return QString::fromUtf8(QJsonDocument(error.toArray()).toJson(QJsonDocument::Compact));
    return QStringLiteral("the server reported an error");
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

void ToolCallAccumulator::merge(qint64 key, const std::optional<QString>& id, const std::optional<QString>& name,
                                const std::optional<QString>& argumentsFragment)
{
    // The first fragment for a key creates its entry, even if it carries no name yet; later
    // fragments with that key add to the same call.
    Partial& partial = m_partials[key];
    if (id && !id->isEmpty())
        partial.id = *id;
    if (name && !name->isEmpty())
        partial.name = *name;
    if (argumentsFragment)
        partial.arguments.append(*argumentsFragment);
}

QList<LLMToolCall> ToolCallAccumulator::complete() const
{
    QList<LLMToolCall> calls;
    for (const auto& [key, partial] : m_partials) {
        if (partial.name.isEmpty())
            continue;
        LLMToolCall call;
        call.id = partial.id.isEmpty() ? QStringLiteral("call_%1").arg(key) : partial.id;
        call.name = partial.name;
        call.argumentsJSON = partial.arguments;
        // Arguments are parsed only here because a single fragment, such as {"city": "Pa, is
        // usually not valid JSON by itself.
        call.arguments = LLMToolCall::parseArguments(partial.arguments);
        calls.append(std::move(call));
    }
    return calls;
}

void ChatStreamParser::feed(QByteArrayView bytes, QList<LLMStreamEvent>& out)
{
    if (m_done)
        return;
    m_lines.feed(bytes, [&](QByteArrayView line) { handleLine(line, out); });
}

void ChatStreamParser::finish(QList<LLMStreamEvent>& out)
{
    if (m_done)
        return;
    m_lines.finish([&](QByteArrayView line) { handleLine(line, out); });
    // The last line may itself have been [DONE] or an error. Without this second check the stream
    // would get another finished event, or one after an error.
    if (!m_done)
        end(out);
}

void ChatStreamParser::handleLine(QByteArrayView line, QList<LLMStreamEvent>& out)
{
    // Lines after the end of the stream in the same chunk go nowhere.
    if (m_done || !line.startsWith("data:"))
        return;
    // Skips the five bytes of "data:". Blanks are trimmed at both ends, so "data:[DONE]" and
    // "data: [DONE] " are the same. Each data line is handled as a complete payload and not joined
    // with the next.
    QByteArrayView payload = line.sliced(5);
    while (!payload.isEmpty() && isBlank(payload.front()))
        payload = payload.sliced(1);
    while (!payload.isEmpty() && isBlank(payload.back()))
        payload.chop(1);
    if (payload == "[DONE]") {
        end(out);
        return;
    }
    handlePayload(payload, out);
}

void ChatStreamParser::handlePayload(QByteArrayView payload, QList<LLMStreamEvent>& out)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toByteArray(), &parseError);
    // A payload that is empty, malformed or not an object is skipped, and the stream goes on.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject object = doc.object();

    // Servers that fail after the stream has begun send the error as a payload instead of a status.
    const QJsonValue error = object.value(QLatin1String("error"));
    // Checked before decoding because an object holding only "error" would decode as a valid chunk
    // without choices, and the failure would go unnoticed. end() is not called, so tool calls
    // gathered so far are not delivered.
    if (!absent(error)) {
        m_error = LLMError::invalidResponse(errorMessage(error));
        m_done = true;
        return;
    }

    const std::optional<StreamChunk> chunk = decodeChunk(object);
    if (!chunk)
        return;
    // One count is enough for an event and the other becomes 0: prompt_tokens 12 alone gives
    // usage(12, 0). A usage object with neither gives no event.
    if (chunk->hasUsage && (chunk->promptTokens || chunk->completionTokens))
        out.append(LLMStreamEvent::usage(chunk->promptTokens.value_or(0), chunk->completionTokens.value_or(0)));
    for (const Choice& choice : chunk->choices) {
        if (!choice.hasDelta)
            continue;
        if (choice.content && !choice.content->isEmpty())
            out.append(LLMStreamEvent::token(*choice.content));
        for (qsizetype j = 0; j < choice.toolCalls.size(); ++j) {
            const ToolCallDelta& delta = choice.toolCalls[j];
            // Two calls in one array without an index get keys 0 and 1, which keeps their
            // fragments apart.
            m_toolCalls.merge(delta.index.value_or(j), delta.id, delta.name, delta.arguments);
        }
    }
}

void ChatStreamParser::end(QList<LLMStreamEvent>& out)
{
    // Set here so that feed() and finish() do nothing afterwards, which keeps finished the last
    // event and lets it occur once.
    m_done = true;
    QList<LLMToolCall> calls = m_toolCalls.complete();
    if (!calls.isEmpty())
        out.append(LLMStreamEvent::toolCalls(std::move(calls)));
    out.append(LLMStreamEvent::finished());
}

void ErrorBodyCollector::feed(QByteArrayView bytes)
{
    if (m_full)
        return;
    m_lines.feed(bytes, [&](QByteArrayView line) { append(line); });
}

void ErrorBodyCollector::finish()
{
    if (m_full)
        return;
    m_lines.finish([&](QByteArrayView line) { append(line); });
}

// With 1,990 plain characters held, a line of 50 is added whole, giving 2,040, and sets m_full;
// exactly 2,000 does not. m_full is tested again here because one feed() can deliver several more
// lines after the limit is passed.
void ErrorBodyCollector::append(QByteArrayView line)
{
    if (m_full)
        return;
    // Decoding whole lines keeps a multi-byte character intact when the network splits it between
    // two pieces.
    m_text.append(QString::fromUtf8(line));
    // The grapheme count never exceeds the UTF-16 length, so the cheap test comes first.
    if (m_text.size() > 2000 && Text::graphemeCount(m_text) > 2000)
        m_full = true;
}
