#pragma once

#include <QString>

#include "models/JSONValue.h"

// One function call returned by the model.
struct LLMToolCall
{
    QString id;
    QString name;
    // The argument text exactly as streamed.
    QString argumentsJSON;
    // argumentsJSON parsed as a JSON object; empty when the text is not one.
    JSONValue::Object arguments;

    // Parses argument text the way streamed calls are read: a JSON object, or an empty map.
    static JSONValue::Object parseArguments(const QString& argumentsJSON);

    friend bool operator==(const LLMToolCall&, const LLMToolCall&) = default;
};
