#pragma once

#include <QString>

#include "models/JSONValue.h"

// The shape the reply must take.
class LLMResponseFormat
{
public:
    enum class Kind
    {
        jsonSchema,
        text,
        jsonObject
    };

    LLMResponseFormat() = default; // text

    // Strict output against a JSON schema.
    static LLMResponseFormat jsonSchema(QString name, JSONValue::Object schema);
    // Free text; no format is sent.
    static LLMResponseFormat text() { return LLMResponseFormat(); }
    // Any JSON object.
    static LLMResponseFormat jsonObject();

    Kind kind() const { return m_kind; }
    // Only meaningful for jsonSchema.
    const QString& schemaName() const { return m_name; }
    const JSONValue::Object& schema() const { return m_schema; }

    friend bool operator==(const LLMResponseFormat&, const LLMResponseFormat&) = default;

private:
    Kind m_kind = Kind::text;
    QString m_name;
    JSONValue::Object m_schema;
};
