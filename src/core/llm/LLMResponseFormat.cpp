/*
 * Builds the two formats that are not the text default, each setting only the fields its kind
 * uses, so a jsonObject format keeps an empty name and schema.
 */
#include "llm/LLMResponseFormat.h"

LLMResponseFormat LLMResponseFormat::jsonSchema(QString name, JSONValue::Object schema)
{
    LLMResponseFormat format;
    format.m_kind = Kind::jsonSchema;
    format.m_name = std::move(name);
    format.m_schema = std::move(schema);
    return format;
}

LLMResponseFormat LLMResponseFormat::jsonObject()
{
    LLMResponseFormat format;
    format.m_kind = Kind::jsonObject;
    return format;
}
