/*
 * Holds the JSON Schemas as raw string literals and turns each into a JSONValue::Object the first
 * time its accessor is called. The service passes the result along with the prompt when it asks
 * the model for a completion. The texts and the structs in LibrarianReplies.h describe the same
 * replies, so a key added, renamed or made required in one must change in the other. A key known
 * only to the struct would be forbidden to the model by additionalProperties.
 */
#include "librarian/LibrarianSchemas.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// No top-level key is required, so the model can leave out whichever lists it has nothing for. The
// details object of a reference item is the one object here without additionalProperties set to
// false, which leaves its keys to the model.
const char* const extractionText = R"({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "notes": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["text"],
        "properties": {
          "text": {"type": "string"},
          "category": {"type": "string"},
          "kind": {"type": "string"},
          "source": {"type": "string"},
          "confidence": {"type": "number"},
          "isTemporary": {"type": "boolean"},
          "expiresInHours": {"type": "number"}
        }
      }
    },
    "observations": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["summary"],
        "properties": {
          "summary": {"type": "string"},
          "observedFacts": {"type": "array", "items": {"type": "string"}},
          "inference": {"type": "string"},
          "uncertainty": {"type": "string"},
          "source": {"type": "string"},
          "tags": {"type": "array", "items": {"type": "string"}}
        }
      }
    },
    "referenceItems": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["path", "title", "summary"],
        "properties": {
          "path": {"type": "string"},
          "title": {"type": "string"},
          "summary": {"type": "string"},
          "details": {"type": "object"}
        }
      }
    },
    "proposedSections": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["path", "title"],
        "properties": {
          "path": {"type": "string"},
          "title": {"type": "string"},
          "summary": {"type": "string"}
        }
      }
    },
    "temporaryContext": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["text"],
        "properties": {
          "text": {"type": "string"},
          "minutes": {"type": "integer"},
          "suppressInterventions": {"type": "boolean"}
        }
      }
    }
  }
})";

// dailySummary is not in a required list, so a reply without it still fits the schema; the service
// then uses its deterministic closeout.
const char* const dailyCloseoutText = R"({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "dailySummary": {"type": "string"},
    "chronologicalHighlights": {"type": "array", "items": {"type": "string"}},
    "unfinishedIntent": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["text"],
        "properties": {
          "text": {"type": "string"},
          "kind": {"type": "string"}
        }
      }
    }
  }
})";

// Nothing is required here either; the service checks for a non-empty summary itself. Unresolved
// intent is a list of bare strings, unlike the objects of the daily closeout.
const char* const weeklyRollupText = R"({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "summary": {"type": "string"},
    "chronologicalHighlights": {"type": "array", "items": {"type": "string"}},
    "unresolvedIntent": {"type": "array", "items": {"type": "string"}}
  }
})";

// The items of notes repeat the extraction schema's note shape, since both decode into the same
// Note struct; change the two together.
const char* const cleanupText = R"({
  "type": "object",
  "additionalProperties": false,
  "required": ["notes"],
  "properties": {
    "notes": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["text"],
        "properties": {
          "text": {"type": "string"},
          "category": {"type": "string"},
          "kind": {"type": "string"},
          "source": {"type": "string"},
          "confidence": {"type": "number"},
          "isTemporary": {"type": "boolean"},
          "expiresInHours": {"type": "number"}
        }
      }
    },
    "patterns": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["text"],
        "properties": {
          "text": {"type": "string"},
          "confidence": {"type": "number"},
          "evidenceNoteTexts": {"type": "array", "items": {"type": "string"}}
        }
      }
    }
  }
})";

} // namespace

namespace LibrarianSchemas {

JSONValue::Object schema(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // A text that fails to parse, or whose top level is not an object (an array, for example),
    // gives {"type": "object"}. The job can still be sent, only with a looser constraint on the
    // reply.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return JSONValue::Object{{QStringLiteral("type"), JSONValue::string(QStringLiteral("object"))}};
    return JSONValue::fromJson(document.object()).objectValue();
}

// Function-local statics: built once, on first use, thread-safely.
const JSONValue::Object& extraction()
{
    // The returned reference stays valid until the program's statics are destroyed, and the value
    // is const, so callers can share it or copy it without parsing the text again.
    static const JSONValue::Object value = schema(extractionText);
    return value;
}

const JSONValue::Object& dailyCloseout()
{
    static const JSONValue::Object value = schema(dailyCloseoutText);
    return value;
}

const JSONValue::Object& weeklyRollup()
{
    static const JSONValue::Object value = schema(weeklyRollupText);
    return value;
}

const JSONValue::Object& cleanup()
{
    // The one schema of the four that has a required key at the top level.
    static const JSONValue::Object value = schema(cleanupText);
    return value;
}

} // namespace LibrarianSchemas
