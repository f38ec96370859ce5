/*
 * Reads argument text into a map, folding bad JSON, a non-object such as [1] and a DecodingError
 * into an empty one, which looks the same as a parsed {}.
 */
#include "llm/LLMToolCall.h"

#include <QJsonDocument>
#include <QJsonObject>

JSONValue::Object LLMToolCall::parseArguments(const QString& argumentsJSON)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(argumentsJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    try {
        const JSONValue value = JSONValue::fromJson(doc.object());
        return value.objectValue();
    } catch (const DecodingError&) {
        return {};
    }
}
