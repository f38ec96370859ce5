#pragma once

#include <QString>

#include "models/JSONValue.h"

// The response schema of the meme reaction classifier.
namespace MemeClassifierSchemas {

// The nine emotions in declaration order, then "none", each in double quotes, joined by ",".
const QString& emotionEnum();
// The "meme_reaction" schema: emotion (one of emotionEnum), confidence (number), optional reason (string).
const JSONValue::Object& reaction();
// Parses a JSON object text; anything that does not parse gives {"type": "object"}.
JSONValue::Object schema(const QString& text);

} // namespace MemeClassifierSchemas
