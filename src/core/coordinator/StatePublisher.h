#pragma once

#include <QCoroTask>
#include <QDateTime>

class DiagnosticsBuilder;
struct CoordinatorContext;

// Rebuilds every published value from the stores, in a fixed order, and announces the change.
class StatePublisher
{
public:
    StatePublisher(const CoordinatorContext& context, const DiagnosticsBuilder& diagnostics);

    QCoro::Task<void> refresh(QDateTime now);

    // Characters of the resident memory / 4, rounded up.
    static int memoryTokenEstimate(const QString& residentMemory);

private:
    const CoordinatorContext& m_context;
    const DiagnosticsBuilder& m_diagnostics;
};
