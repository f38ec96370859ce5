#pragma once

#include <QString>

#include "models/JSONValue.h"

// A function tool offered to the model.
struct LLMToolDefinition
{
    QString name;
    QString description;
    // A JSON-Schema object.
    JSONValue::Object parameters;

    friend bool operator==(const LLMToolDefinition&, const LLMToolDefinition&) = default;
};
