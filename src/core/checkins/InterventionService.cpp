/*
 * Runs check-ins from the rule decision to the stored record. tick brings the session keys up to
 * date, lends the service's fire history to RuleEngine, waits for the composed text, and only then
 * records the check-in and its history. recordFired adds records without a rule, and recordOutcome
 * later completes a record by its id. They share the in-memory collections, and persist hands
 * these to the store as one InterventionState after a change.
 */
#include "checkins/InterventionService.h"

#include <QDir>
#include <QJsonObject>

#include <algorithm>
#include <exception>

#include "checkins/RuleEngine.h"
#include "llm/LLMError.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

// interventions.json: {"records": [...], "lastFiredAt": {"<RULE-UUID>": "<date>", ...}, "firedSessionKeys": [...]}.
struct InterventionState
{
    QList<InterventionRecord> records;
    std::map<QUuid, QDateTime> lastFiredAt;
    std::set<QString> firedSessionKeys;

    QJsonValue toJson() const
    {
        QJsonObject fired;
        for (const auto& [id, at] : lastFiredAt)
            fired.insert(Uuids::toText(id), Json::encode(at));
        QJsonObject o;
        o.insert(QStringLiteral("records"), Json::encode(records));
        o.insert(QStringLiteral("lastFiredAt"), fired);
        o.insert(QStringLiteral("firedSessionKeys"), Json::encode(firedSessionKeys));
        return o;
    }

    // The three keys are all required, and one bad part rejects the whole state, so a partly read
    // history is never returned. Errors name the key they arose under: without "records" the text
    // is: key "records": missing key "records".
    static InterventionState fromJson(const QJsonValue& value)
    {
        if (!value.isObject())
            Json::typeMismatch("an object", value);
        const QJsonObject o = value.toObject();
        const auto required = [&](const char* key) {
            // QJsonObject gives Undefined only for an absent key. An explicit null passes this
            // test and is left to the decoder.
            const QJsonValue v = o.value(QLatin1String(key));
            if (v.isUndefined())
                throw DecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
            return v;
        };
        InterventionState state;
        try {
            state.records = Json::decode<QList<InterventionRecord>>(required("records"));
        } catch (const DecodingError& e) {
            throw DecodingError(QStringLiteral("key \"records\": ") + e.message());
        }
        std::map<QString, QDateTime> fired;
        try {
            fired = Json::decode<std::map<QString, QDateTime>>(required("lastFiredAt"));
        } catch (const DecodingError& e) {
            throw DecodingError(QStringLiteral("key \"lastFiredAt\": ") + e.message());
        }
        // The map is decoded with text keys first and converted here, mirroring toJson. If two
        // texts parse to the same UUID, the later one in key order wins.
        for (const auto& [key, at] : fired) {
            const auto id = Uuids::fromText(key);
            if (!id)
                throw DecodingError(QStringLiteral("key \"lastFiredAt\": \"%1\" is not a UUID").arg(key));
            state.lastFiredAt[*id] = at;
        }
        try {
            state.firedSessionKeys = Json::decode<std::set<QString>>(required("firedSessionKeys"));
        } catch (const DecodingError& e) {
            throw DecodingError(QStringLiteral("key \"firedSessionKeys\": ") + e.message());
        }
        return state;
    }
};

// Keeps a rule marked as being composed for exactly as long as its tick waits for the text, whichever way the wait
// ends.
class ComposingMark
{
public:
    // Holds a reference to the caller's set, so the set must outlive the mark. The set does not
    // count marks: a second mark for the same id would be undone when the first one ends. tick
    // avoids this by dropping rules already in the set before it picks one.
    ComposingMark(std::set<QUuid>& composing, const QUuid& id) : m_composing(composing), m_id(id)
    {
        m_composing.insert(m_id);
    }
    ~ComposingMark() { m_composing.erase(m_id); }
    // A copy's destructor would erase the id while the original still waits.
    ComposingMark(const ComposingMark&) = delete;
    ComposingMark& operator=(const ComposingMark&) = delete;

private:
    std::set<QUuid>& m_composing;
    QUuid m_id;
};

QString triggerTypeName(RuleTrigger::Kind kind)
{
    return Json::enumName(kind);
}

} // namespace

InterventionService::Compose InterventionService::defaultCompose()
{
    return [](AccountabilityRule, double) -> QCoro::Task<QString> {
        throw LLMError::notConfigured(QStringLiteral("compose not wired"));
        // Never reached, but co_return makes the lambda a coroutine, so the exception is kept in
        // the task and surfaces at the co_await in tick.
        co_return QString();
    };
}

InterventionService::InterventionService(const QString& directory, Compose compose) : m_compose(std::move(compose))
{
    // Without a directory m_store stays null, persist does nothing, and the history lives only in
    // memory.
    if (directory.isEmpty())
        return;
    m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("interventions.json")));
    if (auto loaded = m_store->load<InterventionState>()) {
        m_records = std::move(loaded->records);
        m_lastFiredAt = std::move(loaded->lastFiredAt);
        m_firedSessionKeys = std::move(loaded->firedSessionKeys);
    }
}

// Defined here because the header only forward-declares JSONFileStore, and unique_ptr needs the
// complete type to delete it.
InterventionService::~InterventionService() = default;

void InterventionService::setCompose(Compose compose)
{
    m_compose = std::move(compose);
}

// Both parameters are taken by value because the coroutine can suspend: its frame then owns them,
// whatever the caller does with its own objects during the wait.
QCoro::Task<std::optional<InterventionRecord>> InterventionService::tick(QList<AccountabilityRule> rules,
                                                                         RuleEvaluationContext context)
{
    // Must come before the copies below, so that the engine sees the pruned keys.
    pruneSessionKeys(context.currentSession);
    context.lastFiredAt = m_lastFiredAt;
    context.firedSessionKeys = m_firedSessionKeys;
    // The fire time and session key are written only after the wait, so the engine cannot yet know
    // that such a rule is firing. Removing it here closes that gap, and a later rule in the list
    // may still fire.
    rules.removeIf([&](const AccountabilityRule& rule) { return m_composing.count(rule.id) > 0; });

    const auto fired = RuleEngine::firstFire(rules, context);
    if (!fired)
        co_return std::nullopt;
    const AccountabilityRule rule = fired->first;
    const double duration = fired->second;
    // The cooldown runs from the decision, not from the end of composing. For a rule that fires at
    // 12:00:00 with a 10-minute cooldown, the cooldown ends at 12:10:00 even if the text took 20
    // seconds.
    const QDateTime firedAt = context.now;

    QString message;
    {
        // The mark ends with this block, before the history below is written. No co_await lies
        // between the two, so another tick on the same thread cannot run in that gap.
        const ComposingMark mark(m_composing, rule.id);
        // A copy: setCompose during the wait must not destroy the closure this tick is running.
        const Compose compose = m_compose;
        try {
            QCoro::Task<QString> composing = compose(rule, duration);
            message = co_await composing;
        } catch (const std::exception& e) {
            Log::daror(QStringLiteral("intervention compose failed: ") + QString::fromUtf8(e.what()));
            throw;
        } catch (...) {
            Log::daror(QStringLiteral("intervention compose failed: unknown error"));
            throw;
        }
    }

    InterventionRecord record;
    record.id = Uuids::make();
    record.ruleID = rule.id;
    record.triggerType = triggerTypeName(rule.trigger.kind);
    record.firedAt = firedAt;
    record.message = message;
    insertRecord(record);
    m_lastFiredAt[rule.id] = firedAt;
    // This is the session the tick started with, even if the user has moved on during the wait.
    // The key then names the old session, and the next tick for another session prunes it.
    if (context.currentSession)
        m_firedSessionKeys.insert(RuleEngine::sessionKey(rule.id, context.currentSession->id));
    // One save after all three changes, so the record, the fire time and the session key reach the
    // store together.
    persist();
    co_return record;
}

// ruleID stays empty, which marks the record as coming from no rule. It still counts towards
// maxRecords and can push out an older rule record.
InterventionRecord InterventionService::recordFired(const QString& triggerType, const QDateTime& firedAt,
                                                    const QString& message)
{
    InterventionRecord record;
    record.id = Uuids::make();
    record.triggerType = triggerType;
    record.firedAt = firedAt;
    record.message = message;
    insertRecord(record);
    persist();
    return record;
}

// A record already pushed out by the cap counts as an unknown id, so a late reaction to it has no
// effect.
void InterventionService::recordOutcome(const QUuid& recordID, InterventionOutcome outcome,
                                        const std::optional<QString>& userResponse)
{
    for (InterventionRecord& record : m_records) {
        if (record.id != recordID)
            continue;
        record.outcome = outcome;
        record.userResponse = userResponse;
        persist();
        return;
    }
}

QList<InterventionRecord> InterventionService::recentRecords(int limit) const
{
    // QList::first needs a length within the list. With 40 records, a limit of -1 becomes 0 and
    // gives an empty list, and 500 becomes 40.
    return m_records.first(std::clamp<qsizetype>(limit, 0, m_records.size()));
}

// Keeps only keys of the open session, so the set does not grow with each past session; with no
// session open it is emptied.
void InterventionService::pruneSessionKeys(const std::optional<ActivitySession>& currentSession)
{
    const std::size_t before = m_firedSessionKeys.size();
    if (!currentSession) {
        m_firedSessionKeys.clear();
    } else {
        // Relies on RuleEngine::sessionKey putting the session id last, in the same Uuids::toText
        // form.
        const QString suffix = Uuids::toText(currentSession->id);
        std::erase_if(m_firedSessionKeys, [&](const QString& key) { return !key.endsWith(suffix); });
    }
    // Keys are only removed here, so an equal size means an unchanged set, and ticks that prune
    // nothing cause no save.
    if (m_firedSessionKeys.size() != before)
        persist();
}

void InterventionService::insertRecord(InterventionRecord record)
{
    // Prepending keeps the newest first, so cutting the tail drops the oldest: a 101st record
    // pushes out the one at index 100.
    m_records.prepend(std::move(record));
    if (m_records.size() > maxRecords)
        m_records.resize(maxRecords);
}

void InterventionService::persist()
{
    if (!m_store)
        return;
    // Passes on a copy of the complete state, so each save replaces the whole content and does not
    // depend on earlier ones.
    m_store->saveInBackground(InterventionState{m_records, m_lastFiredAt, m_firedSessionKeys},
                       QStringLiteral("interventions"));
}
