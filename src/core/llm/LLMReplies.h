#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "llm/LLMCompletion.h"
#include "llm/LLMMessage.h"
#include "llm/LLMProvider.h"
#include "models/JSONValue.h"
#include "models/JsonCodec.h"

// Structured answers from a model: asking for them, and reading the JSON object out of the text that comes back.
namespace LLMReplies {

// The reply cut from its first "{" to the "}" at which plain brace counting (quotes not considered) returns to
// zero; nothing without a "{" or when the braces never balance.
std::optional<QString> extractJSONObject(const QString& text);

// The first balanced JSON object of a reply, parsed; nothing when there is none or it is not valid JSON.
std::optional<QJsonObject> objectOf(const QString& reply);

// The reply decoded as T, or nothing when it holds no object or the object does not decode.
template <typename T> std::optional<T> read(const QString& reply)
{
    const std::optional<QJsonObject> object = objectOf(reply);
    if (!object)
        return std::nullopt;
    try {
        return Json::decode<T>(*object);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// Asks for a reply in the named JSON schema. Some endpoints refuse strict schemas with a 4xx but still honour plain
// JSON mode: such a refusal is logged "<label>: json_schema rejected (HTTP <status>); retrying with json_object" and
// the same messages are sent once more as a plain JSON object. Any other error, or an error of the retry, is thrown.
// mayRetry, when given, is asked before the retry; when it says no, the refusal itself is thrown and nothing is
// logged (the caller was stopped while the model worked).
QCoro::Task<LLMCompletion> completeWithSchema(std::shared_ptr<LLMProvider> provider, QList<LLMMessage> messages,
                                              int maxTokens, double temperature, QString schemaName,
                                              JSONValue::Object schema, QString label,
                                              std::function<bool()> mayRetry = {});

} // namespace LLMReplies
