#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <map>
#include <memory>
#include <optional>

#include "checkins/ActivitySession.h"
#include "checkins/AppCategory.h"
#include "checkins/FrontmostAppProviding.h"

class JSONFileStore;

// Keeps one open foreground-application session and a bounded history of closed ones in activity.json. It samples
// whenever it is asked to and knows nothing of rules, modes or pauses. Reads names and identities only: no window
// titles, no window contents.
class ActivityTracker
{
public:
    // With a directory, the history is loaded from (and saved to) activity.json there; without, it lives in memory.
    ActivityTracker(std::shared_ptr<FrontmostAppProviding> provider, const QString& directory = QString(),
                    int maxSessions = 500, int retentionDays = 14, double idleThreshold = 120);
    ~ActivityTracker();
    ActivityTracker(const ActivityTracker&) = delete;
    ActivityTracker& operator=(const ActivityTracker&) = delete;

    const std::optional<ActivitySession>& currentSession() const { return m_currentSession; }
    // Closed sessions, newest first.
    const QList<ActivitySession>& history() const { return m_history; }

    int maxSessions() const { return m_maxSessions; }
    void setMaxSessions(int maxSessions) { m_maxSessions = maxSessions; }
    int retentionDays() const { return m_retentionDays; }
    void setRetentionDays(int retentionDays) { m_retentionDays = retentionDays; }

    // One sample at the given time. Only a closed session writes the file.
    void poll(const QDateTime& now);
    // Forgets the history and the open session, which is not recorded.
    void deleteHistory();
    // Seconds per category of the sessions (closed and open) that started on the day of `now` in the zone. A
    // category without such a session is absent.
    std::map<AppCategory, double> categoryDurations(const QDateTime& now,
                                                    const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

private:
    AppCategory categoryOf(const ActivitySession& session) const;
    void prune(const QDateTime& now);
    void persist();

    std::shared_ptr<FrontmostAppProviding> m_provider;
    std::unique_ptr<JSONFileStore> m_store;
    std::optional<ActivitySession> m_currentSession;
    QList<ActivitySession> m_history;
    int m_maxSessions;
    int m_retentionDays;
    double m_idleThreshold;
    // Category by identity for sessions without a title: the totals are summed on every poll pass over up to the
    // whole history, while a user has only a few dozen applications.
    mutable QHash<QString, AppCategory> m_categoryByIdentity;
};
