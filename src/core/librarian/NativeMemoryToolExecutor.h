#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

#include "librarian/MemoryRetrievalService.h"
#include "librarian/MemoryToolCall.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/MemoryToolLogEntry.h"
#include "memory/DatedObservation.h"
#include "models/AssistantRole.h"
#include "util/Clock.h"

class MemoryStore;
class ObservationStore;

// The one executor of the model's memory, rule, check-in and folder tools. Arguments come from the model and
// are untrusted: every failure becomes a "refused: " or "error: " result, never an exception. Reads go through
// the swappable retrieval service, the two writes through the observation and memory stores, and everything
// else through closures the coordinator installs once it is wired. Lives on the main thread; the stores and
// the clock must outlive it.
class NativeMemoryToolExecutor : public MemoryToolExecutor
{
public:
    using ObservationHook = std::function<QCoro::Task<void>(DatedObservation)>;
    using TextProvider = std::function<QCoro::Task<QString>()>;
    using ListFilesProvider = std::function<QCoro::Task<QString>(QString source, std::optional<QString> subpath)>;
    using ReadFileProvider =
        std::function<QCoro::Task<QString>(QString source, QString path, std::optional<int> tailLines)>;
    using RolesProvider = std::function<QCoro::Task<std::set<AssistantRole>>()>;

    static constexpr int maxCallsPerRequest = 4;
    static constexpr qsizetype maxResultCharacters = 4000;
    static constexpr qsizetype maxLogEntries = 200;

    // Empty closures keep the built-in answers ("(rules unavailable)", ...).
    NativeMemoryToolExecutor(std::shared_ptr<MemoryRetrievalService> retrieval, ObservationStore& observations,
                             MemoryStore& memory, ObservationHook addObservationHook = {},
                             TextProvider rulesProvider = {}, TextProvider interventionsProvider = {},
                             const Clock& clock = Clock::system());

    // Oldest first, at most maxLogEntries.
    const QList<MemoryToolLogEntry>& log() const { return m_log; }
    // Every call logged since launch, also those dropped from the log since.
    qint64 totalCalls() const { return m_totalCalls; }

    // Calls already running keep the service they started with.
    void swapRetrieval(std::shared_ptr<MemoryRetrievalService> retrieval);
    void setProviders(TextProvider rulesProvider, TextProvider interventionsProvider, ObservationHook observationHook);
    void setAppDataProviders(TextProvider listSources, ListFilesProvider listFiles, ReadFileProvider readFile);
    void setRolesProvider(RolesProvider rolesProvider);

    // The last `limit` entries, oldest first; a negative limit gives none.
    QList<MemoryToolLogEntry> recentLog(int limit) const;

    // One result per call, in call order; calls after the fourth are refused.
    QCoro::Task<QList<MemoryToolResult>> executeAll(QList<MemoryToolCall> calls) override;
    QCoro::Task<MemoryToolResult> execute(MemoryToolCall call);

private:
    using Tool = QCoro::Task<QString> (NativeMemoryToolExecutor::*)(JSONValue::Object args,
                                                                    std::shared_ptr<MemoryRetrievalService> retrieval);
    static const std::map<QString, Tool>& tools();

    QCoro::Task<QString> run(MemoryToolCall call);
    void record(const MemoryToolCall& call, const MemoryToolResult& result);

    QCoro::Task<QString> getTableOfContents(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> readSection(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> searchReference(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> searchObservations(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> listPeriodSummaries(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> expandPeriod(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> getDailySession(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> getActiveContext(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> listActiveGoals(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> findNotes(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> addObservation(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> proposePattern(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> rulesList(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> interventionsRecent(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> appsListSources(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> appsListFiles(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);
    QCoro::Task<QString> appsReadFile(JSONValue::Object args, std::shared_ptr<MemoryRetrievalService> retrieval);

    std::shared_ptr<MemoryRetrievalService> m_retrieval;
    ObservationStore& m_observations;
    MemoryStore& m_memory;
    ObservationHook m_addObservationHook;
    TextProvider m_rulesProvider;
    TextProvider m_interventionsProvider;
    TextProvider m_appListSourcesProvider;
    ListFilesProvider m_appListFilesProvider;
    ReadFileProvider m_appReadFileProvider;
    RolesProvider m_rolesProvider;
    QList<MemoryToolLogEntry> m_log;
    qint64 m_totalCalls = 0;
    const Clock& m_clock;
};
