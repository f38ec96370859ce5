#pragma once

#include <QString>

#include "models/JSONValue.h"

// One tool call of the model, from a native function call or a "daror-tools" block.
struct MemoryToolCall
{
    QString name;
    JSONValue::Object args;

    friend bool operator==(const MemoryToolCall&, const MemoryToolCall&) = default;
};

// The result of one tool call: what the model reads back.
struct MemoryToolResult
{
    QString name;
    bool ok = false;
    QString text;

    friend bool operator==(const MemoryToolResult&, const MemoryToolResult&) = default;
};
