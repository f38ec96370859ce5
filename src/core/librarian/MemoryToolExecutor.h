#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include "librarian/MemoryToolCall.h"

// Runs the model's memory, rule, check-in and folder tools. Gives exactly one result per call, in call
// order, and never fails: a failing call comes back as a result with ok false. The chat service sees only this;
// NativeMemoryToolExecutor is the one the application runs.
class MemoryToolExecutor
{
public:
    virtual ~MemoryToolExecutor() = default;
    virtual QCoro::Task<QList<MemoryToolResult>> executeAll(QList<MemoryToolCall> calls) = 0;
};
