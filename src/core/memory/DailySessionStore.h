#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <memory>
#include <optional>

#include "memory/DailySession.h"

class JSONFileStore;

// Owns sessions.json: the daily sessions, most recently created first. It answers questions and applies
// changes; deciding when a day rolls over belongs to its callers. Created without a directory it works in
// memory only and never writes.
class DailySessionStore
{
public:
    static constexpr double defaultInactivityHours = 5;
    // startNewSession keeps at most this many sessions.
    static constexpr qsizetype maxSessions = 90;

    explicit DailySessionStore(const QString& directory = QString(), double inactivityHours = defaultInactivityHours);
    ~DailySessionStore();

    QList<DailySession> sessions() const { return m_sessions; }
    double inactivityHours() const { return m_inactivityHours; }
    void setInactivityHours(double hours) { m_inactivityHours = hours; }

    // The first session in stored order that has not ended.
    std::optional<DailySession> activeSession() const;
    // The active session, or a new one at the front when there is none.
    DailySession ensureActiveSession(const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone());
    bool shouldRollOver(const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    // These three change only the active session; without one they do nothing and write nothing.
    void recordTurn(const QDateTime& now);
    void touch(const QDateTime& now);
    void linkObservation(const QUuid& observationID);

    // Ends the active session; absent arguments clear the stored fields. Nothing without an active session.
    std::optional<DailySession> finalizeActiveSession(const std::optional<QString>& summary,
                                                      const std::optional<QString>& activitySummary,
                                                      const std::optional<QUuid>& dailySummaryID, const QDateTime& now);
    // Inserts a new session at the front even when another is active, then keeps the first maxSessions.
    DailySession startNewSession(const QDateTime& now, const std::optional<QUuid>& previousSessionID,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());
    // The ended session with the latest start (the more recently created one on a tie).
    std::optional<DailySession> previousSession() const;
    // Takes the session built from an older chat history, only into an empty store.
    void adoptImportedSession(const DailySession& session);
    void deleteAll();

    // Finishes once the changes made so far are on disk (or their save failed): awaited where a later write must
    // follow this store's.
    QFuture<bool> saved() const;

private:
    DailySession makeSession(const QDateTime& now, const std::optional<QUuid>& previousSessionID,
                             const QTimeZone& zone) const;
    DailySession* active();
    void save();

    QList<DailySession> m_sessions;
    double m_inactivityHours;
    std::unique_ptr<JSONFileStore> m_file;
};
