/*
 * Holds the two JSON schemas as text and turns each into a JSONValue object on first use; later
 * calls return a reference to that same object, which lives until the program exits.
 */
#include "meetings/NoteTakerSchemas.h"

#include <QJsonDocument>

namespace {

// Text that does not parse to an object, or that JSONValue cannot decode, gives the bare schema
// {"type": "object"} instead of an exception, so the callers need no error path.
JSONValue::Object parse(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    if (document.isObject()) {
        try {
            const JSONValue value = JSONValue::fromJson(document.object());
            if (value.isObject())
                return value.objectValue();
        } catch (const DecodingError&) {
        }
    }
    return JSONValue::Object{{QStringLiteral("type"), JSONValue::string(QStringLiteral("object"))}};
}

// All four lists are required, so one with nothing to report must be present as an empty array
// rather than left out; each entry needs both a timestamp and a text.
const char* const chunkNotesText = R"({
  "type": "object",
  "properties": {
    "topics": {"type": "array", "items": {"type": "object", "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}}, "required": ["timestamp", "text"]}},
    "decisions": {"type": "array", "items": {"type": "object", "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}}, "required": ["timestamp", "text"]}},
    "actionItems": {"type": "array", "items": {"type": "object", "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}}, "required": ["timestamp", "text"]}},
    "keyExplanations": {"type": "array", "items": {"type": "object", "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}}, "required": ["timestamp", "text"]}}
  },
  "required": ["topics", "decisions", "actionItems", "keyExplanations"]
})";

const char* const mergedNotesText =
    R"({"type": "object", "properties": {"notes": {"type": "string"}}, "required": ["notes"]})";

} // namespace

namespace NoteTakerSchemas {

// Function-local statics: initialised once, also when first read from two threads at once.
const JSONValue::Object& chunkNotes()
{
    static const JSONValue::Object schema = parse(chunkNotesText);
    return schema;
}

const JSONValue::Object& mergedNotes()
{
    static const JSONValue::Object schema = parse(mergedNotesText);
    return schema;
}

} // namespace NoteTakerSchemas
