#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "checkins/AccountabilityRule.h"
#include "checkins/InterventionOutcome.h"
#include "checkins/InterventionRecord.h"
#include "checkins/RuleEvaluationContext.h"

class JSONFileStore;

// Turns the first firing rule into a recorded check-in and remembers what it did (interventions.json), so rules keep
// their cooldowns and fire at most once per activity session. Lives on the main thread; a tick gives the thread up
// only while its text is being composed.
class InterventionService
{
public:
    // Writes the check-in text for a firing rule and its matched seconds; may take long (a model call) and may throw.
    using Compose = std::function<QCoro::Task<QString>(AccountabilityRule rule, double durationSeconds)>;

    static constexpr int maxRecords = 100;

    // Fails at once with LLMError::notConfigured("compose not wired").
    static Compose defaultCompose();

    explicit InterventionService(const QString& directory = QString(), Compose compose = defaultCompose());
    ~InterventionService();
    InterventionService(const InterventionService&) = delete;
    InterventionService& operator=(const InterventionService&) = delete;

    // Newest first, at most maxRecords.
    const QList<InterventionRecord>& records() const { return m_records; }
    const std::map<QUuid, QDateTime>& lastFiredAt() const { return m_lastFiredAt; }
    const std::set<QString>& firedSessionKeys() const { return m_firedSessionKeys; }

    void setCompose(Compose compose);

    // Records the check-in of the first rule that fires, or gives nothing. The context's own fire history is replaced
    // by the service's. A compose failure is logged and rethrown; nothing is recorded then. While one tick composes
    // a rule's text, other ticks skip that rule, so overlapping ticks never fire it twice.
    QCoro::Task<std::optional<InterventionRecord>> tick(QList<AccountabilityRule> rules, RuleEvaluationContext context);
    // A check-in that comes from no rule (a deadline); fire times and session keys stay as they are.
    InterventionRecord recordFired(const QString& triggerType, const QDateTime& firedAt, const QString& message);
    // Sets the outcome and the response (absent clears an earlier one) of the first record with the id; an unknown id
    // changes and writes nothing.
    void recordOutcome(const QUuid& recordID, InterventionOutcome outcome, const std::optional<QString>& userResponse);
    // The newest `limit` records, newest first.
    QList<InterventionRecord> recentRecords(int limit) const;

private:
    void pruneSessionKeys(const std::optional<ActivitySession>& currentSession);
    void insertRecord(InterventionRecord record);
    void persist();

    QList<InterventionRecord> m_records;
    std::map<QUuid, QDateTime> m_lastFiredAt;
    std::set<QString> m_firedSessionKeys;
    // Rules whose text a tick is composing right now.
    std::set<QUuid> m_composing;
    Compose m_compose;
    std::unique_ptr<JSONFileStore> m_store;
};
