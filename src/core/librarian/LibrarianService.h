#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

#include "librarian/DailyCloseout.h"
#include "librarian/LibrarianExtractionResult.h"
#include "librarian/WeeklyRollupResult.h"
#include "llm/LLMCompletion.h"
#include "llm/LLMProvider.h"
#include "meetings/MeetingRecord.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/PeriodSummary.h"
#include "models/AssistantRole.h"
#include "models/ChatMessage.h"
#include "models/JSONValue.h"
#include "models/LibrarianModelConfig.h"
#include "util/Clock.h"
#include "util/Lifetime.h"

class MemoryStore;
class ObservationStore;
class ReferenceMemoryStore;
class SituationalContextStore;
class UsageCounter;

// The memory librarian: turns conversation, meeting notes and finished days into long-term memory through
// model jobs that answer in strict JSON, and rewrites memory when it outgrows its budget. Every job sends
// one user message with a named JSON-Schema reply format (once more as a plain JSON object when the
// endpoint rejects the schema with a 4xx) and never throws: failures become lastError and a log line.
// Lives on the main thread; jobs interleave at their awaits.
class LibrarianService
{
public:
    using ProviderHook = std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()>;
    using ConfigHook = std::function<QCoro::Task<LibrarianModelConfig>()>;
    using ObservationLinkHook = std::function<QCoro::Task<void>(QUuid)>;

    // The lane's configuration until the coordinator installs its own.
    static LibrarianModelConfig builtInConfig();

    // Empty hooks: no provider, the built-in configuration.
    explicit LibrarianService(MemoryStore& memory, ProviderHook providerProvider = {}, ConfigHook configProvider = {},
                              const Clock& clock = Clock::system());

    std::optional<QDateTime> lastRunAt() const { return m_lastRunAt; }
    std::optional<QDateTime> lastCleanupAt() const { return m_lastCleanupAt; }
    std::optional<QString> lastError() const { return m_lastError; }

    // Replaces all seven at once; a null store drops what a job would write to it. A job waiting on the
    // model keeps the provider and configuration it already has.
    void configure(ProviderHook providerProvider, ConfigHook configProvider, ObservationStore* observations,
                   ReferenceMemoryStore* reference, SituationalContextStore* situational, UsageCounter* usage,
                   ObservationLinkHook observationLinkHook);

    // The coordinator calls this when it erases all memory. A job (or rollover) that was waiting on the model
    // then writes nothing of its result, so erased memory does not come back.
    void noteMemoryErased() { ++m_eraseGeneration; }
    quint64 eraseGeneration() const { return m_eraseGeneration; }

    // Ends every job for good: one waiting on the model or a hook returns at its next step and writes nothing,
    // and later calls take the no-provider path. Its owner calls this before tearing down what jobs wait on.
    void stop();

    QCoro::Task<LibrarianExtractionResult> extractAfterTurn(QList<ChatMessage> window, QString situation,
                                                            QStringList referencePaths, std::set<AssistantRole> roles);
    // Nothing to do (zeros, no provider asked) when the record's final notes are absent or blank.
    QCoro::Task<LibrarianExtractionResult> ingestMeetingNotes(MeetingRecord record);
    // Always a close-out: without a model, or when its reply is unusable, one built from the day's own data.
    QCoro::Task<DailyCloseout> closeDailySession(DailySession session, QList<ChatMessage> window,
                                                 QList<DatedObservation> observations, QString activitySummary,
                                                 QStringList previousIntent);
    // Always a roll-up: without a model, or when its reply is unusable, one assembled from the dailies.
    QCoro::Task<WeeklyRollupResult> weeklyRollup(QList<PeriodSummary> dailies);
    // Runs only when memory asks for it (MemoryStore::shouldRunCleanup) and no other clean-up is waiting on
    // the model.
    QCoro::Task<void> cleanupIfNeeded();

private:
    struct Call
    {
        QString prompt;
        int maxTokens = 0;
        double temperature = 0;
        QString schemaName;
        JSONValue::Object schema;
        // Logged before the error's text, without the "daror: " prefix.
        QString failureLine;
    };

    // A job's call: its output budget is `tokenFactor` times the configured one.
    static Call jobCall(const LibrarianModelConfig& configuration, int tokenFactor, QString prompt, QString schemaName,
                        JSONValue::Object schema, QString failureLine);
    // One model call with the schema fallback; nothing after a failure (lastError set and logged).
    QCoro::Task<std::optional<LLMCompletion>> send(std::shared_ptr<LLMProvider> provider, Call call);
    QCoro::Task<std::shared_ptr<LLMProvider>> provider();
    QCoro::Task<LibrarianModelConfig> config();
    void recordUsage(const LLMCompletion& completion);
    void markRun();
    void markFailed(const QString& description);

    enum class ExtractionKind
    {
        afterTurn,
        meetingNotes
    };
    // Writes a parsed reply; store writes are batched so each store's file is written once.
    QCoro::Task<LibrarianExtractionResult> writeExtraction(QString reply, ExtractionKind kind, quint64 generation);

    MemoryStore& m_memory;
    ObservationStore* m_observations = nullptr;
    ReferenceMemoryStore* m_reference = nullptr;
    SituationalContextStore* m_situational = nullptr;
    ObservationLinkHook m_observationLinkHook;
    ProviderHook m_providerProvider;
    ConfigHook m_configProvider;
    UsageCounter* m_usage = nullptr;
    const Clock& m_clock;

    std::optional<QDateTime> m_lastRunAt;
    std::optional<QDateTime> m_lastCleanupAt;
    std::optional<QString> m_lastError;

    quint64 m_eraseGeneration = 0;
    bool m_cleanupRunning = false;
    Lifetime m_lifetime;
};
