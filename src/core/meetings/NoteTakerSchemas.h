#pragma once

#include "models/JSONValue.h"

// The two answer schemas the notes service is told to follow, parsed once from stored JSON text.
namespace NoteTakerSchemas {

const JSONValue::Object& chunkNotes();
const JSONValue::Object& mergedNotes();

} // namespace NoteTakerSchemas
