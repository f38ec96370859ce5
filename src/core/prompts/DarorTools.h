#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <set>

#include "llm/LLMToolDefinition.h"

// Every function tool the chat model can be offered. Names, descriptions and schemas are the model's
// vocabulary and are sent exactly as they stand.
namespace DarorTools {

// A tool whose schema is given as JSON text; a text that is not a JSON object gives {"type":"object"}.
LLMToolDefinition makeTool(const QString& name, const QString& description, const QString& schemaJSON);

// The nine action tools, whose calls become app actions.
const std::set<QString>& actionToolNames();
// Exact, case-sensitive.
bool isActionTool(const QString& name);

// The seven retrieval tools, then the two accountability tools, then screen_capture, as the flags ask.
QList<LLMToolDefinition> retrievalTools(bool includeScreenCapture, bool includeAccountabilityTools);
// The nine tools the model loads on demand through describe_tool; built once per process.
const QList<LLMToolDefinition>& deferredRetrievalTools();
// The deferred tool of that exact name, or nothing.
std::optional<LLMToolDefinition> deferredTool(const QString& name);
// The nine action tools in their fixed order.
const QList<LLMToolDefinition>& actionTools();

// The tool list of one request: retrieval tools with the loaded deferred tools (names in ascending order,
// unknown names skipped), without any "memory_" tool when memory is off, then the action tools.
QList<LLMToolDefinition> buildToolList(bool retrieval, bool includeScreenCapture, bool includeAccountabilityTools,
                                       bool includeMemoryTools, const std::set<QString>& expanded);

} // namespace DarorTools
