#pragma once

#include <QDateTime>
#include <QStringList>

#include <optional>

#include "coordinator/CoordinatorContext.h"
#include "coordinator/DiagnosticsInfo.h"

// The diagnostics record: what the companion sees, which rule would fire and why not, each lane's route and
// credential (never a secret in full), counters, memory, the librarian and the integrations.
class DiagnosticsBuilder
{
public:
    explicit DiagnosticsBuilder(const CoordinatorContext& context);

    DiagnosticsInfo buildDiagnostics(const QDateTime& now) const;

    // What may be shown of a key: its last four characters at most, and never more than a quarter of it.
    static QString keyTail(const QString& key);
    // Every text of the record with every form of each of `secrets` replaced, so no line (an error echoing a
    // request) shows one.
    static void removeSecrets(DiagnosticsInfo& info, const QStringList& secrets);

private:
    // Each secret read once per record.
    using Secrets = CoordinatorContext::Secrets;

    void addActivityAndRules(DiagnosticsInfo& info, const QDateTime& now) const;
    void addModelRoutes(DiagnosticsInfo& info, const Secrets& secrets) const;
    void addChatAndLibrarian(DiagnosticsInfo& info) const;
    void addSessionAndMemory(DiagnosticsInfo& info) const;
    void addIntegrations(DiagnosticsInfo& info, const Secrets& secrets) const;

    const CoordinatorContext& m_context;
};
