#pragma once

#include <QDateTime>

#include "coordinator/DiagnosticsInfo.h"

struct CoordinatorContext;

// The diagnostics record: what the companion sees, which rule would fire and why not, each lane's route and
// credential (never a secret in full), counters, memory, the librarian and the integrations.
class DiagnosticsBuilder
{
public:
    explicit DiagnosticsBuilder(const CoordinatorContext& context);

    DiagnosticsInfo buildDiagnostics(const QDateTime& now) const;

private:
    void addActivityAndRules(DiagnosticsInfo& info, const QDateTime& now) const;
    void addModelRoutes(DiagnosticsInfo& info) const;
    void addChatAndLibrarian(DiagnosticsInfo& info) const;
    void addSessionAndMemory(DiagnosticsInfo& info) const;
    void addIntegrations(DiagnosticsInfo& info) const;

    const CoordinatorContext& m_context;
};
