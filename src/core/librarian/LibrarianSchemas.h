#pragma once

#include <QByteArray>

#include "models/JSONValue.h"

// The JSON Schemas the librarian's replies are held to, one per reply shape. Each is parsed once from its
// embedded text on first use.
namespace LibrarianSchemas {

// Notes, observations, reference items, proposed sections and temporary contexts (extraction and
// meeting notes).
const JSONValue::Object& extraction();
const JSONValue::Object& dailyCloseout();
const JSONValue::Object& weeklyRollup();
const JSONValue::Object& cleanup();

// The schema of a JSON text; an unconstrained object when the text is not a JSON object.
JSONValue::Object schema(const QByteArray& text);

} // namespace LibrarianSchemas
