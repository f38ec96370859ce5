/*
 * Turns samples of the frontmost application into sessions. A poll extends the open session while
 * the identity stays the same; otherwise it closes it into the history, prunes, saves, and opens a
 * new one if an application is in front. The daily totals read the history and the open session
 * together, with a cache of categories by identity.
 */
#include "checkins/ActivityTracker.h"

#include <QDir>

#include "storage/JSONFileStore.h"
#include "util/Uuids.h"

namespace {

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

ActivityTracker::ActivityTracker(std::shared_ptr<FrontmostAppProviding> provider, const QString& directory,
                                 int maxSessions, int retentionDays, double idleThreshold)
    : m_provider(std::move(provider)), m_maxSessions(maxSessions), m_retentionDays(retentionDays),
      m_idleThreshold(idleThreshold)
{
    // Without a directory m_store stays null, which turns persist into a no-op.
    if (directory.isEmpty())
        return;
    m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("activity.json")));
    if (auto loaded = m_store->load<QList<ActivitySession>>())
        m_history = std::move(*loaded);
}

ActivityTracker::~ActivityTracker() = default;

void ActivityTracker::poll(const QDateTime& now)
{
    const std::optional<FrontmostApp> app = m_provider->frontmostApp();
    // The limit itself counts as idle: with a threshold of 120, 119.9 seconds is active and 120 is
    // not.
    const bool active = m_provider->idleSeconds() < m_idleThreshold;

    if (m_currentSession) {
        // Identities are compared ignoring letter case: an X11 class may change case between releases of one
        // application ("Firefox", "firefox") without it being another application.
        if (app && app->bundleIdentifier.compare(m_currentSession->bundleIdentifier, Qt::CaseInsensitive) == 0) {
            // Recomputed from the start instead of summed per poll, so irregular polling adds no
            // error; idle time is included.
            m_currentSession->durationSeconds = secondsBetween(m_currentSession->startedAt, now);
            m_currentSession->isActive = active;
            return;
        }
        ActivitySession closed = std::move(*m_currentSession);
        m_currentSession.reset();
        closed.endedAt = now;
        closed.durationSeconds = secondsBetween(closed.startedAt, now);
        closed.isActive = false;
        // Newest first is the order prune relies on when it cuts the tail.
        m_history.prepend(std::move(closed));
        prune(now);
        persist();
    }

    // With nothing in front no session is open until a later poll finds an application.
    if (!app)
        return;
    ActivitySession opened;
    opened.id = Uuids::make();
    opened.applicationName = app->name;
    opened.bundleIdentifier = app->bundleIdentifier;
    opened.startedAt = now;
    opened.durationSeconds = 0;
    opened.isActive = active;
    m_currentSession = std::move(opened);
}

void ActivityTracker::prune(const QDateTime& now)
{
    // Cutting the end drops the oldest sessions; a negative limit acts as zero.
    if (m_history.size() > m_maxSessions)
        m_history.resize(std::max(m_maxSessions, 0));
    // Widened before multiplying, so a large day count cannot overflow int; 14 days give 1,209,600
    // seconds.
    const QDateTime cutoff = now.addSecs(-qint64(m_retentionDays) * 86400);
    m_history.removeIf(
        [&](const ActivitySession& session) { return session.endedAt.value_or(session.startedAt) < cutoff; });
}

void ActivityTracker::persist()
{
    if (m_store)
        m_store->saveInBackground(m_history, QStringLiteral("activity"));
}

void ActivityTracker::deleteHistory()
{
    m_history.clear();
    m_currentSession.reset();
    // Saves the now empty list, so the old sessions do not return at the next load.
    persist();
}

AppCategory ActivityTracker::categoryOf(const ActivitySession& session) const
{
    // A title can change the category, so such sessions bypass the cache, which is keyed by
    // identity alone.
    if (session.windowTitle && !session.windowTitle->isEmpty())
        return AppCategories::classify(session.bundleIdentifier, *session.windowTitle);
    if (const auto it = m_categoryByIdentity.constFind(session.bundleIdentifier); it != m_categoryByIdentity.cend())
        return *it;
    // Emptied as a whole at 1000 entries, which bounds the memory; a dropped category is simply
    // worked out again.
    if (m_categoryByIdentity.size() >= 1000)
        m_categoryByIdentity.clear();
    const AppCategory category = AppCategories::classify(session.bundleIdentifier);
    m_categoryByIdentity.insert(session.bundleIdentifier, category);
    return category;
}

std::map<AppCategory, double> ActivityTracker::categoryDurations(const QDateTime& now, const QTimeZone& zone) const
{
    // Compare instants against the day's bounds instead of converting every session into the zone.
    const QDate today = now.toTimeZone(zone).date();
    const qint64 dayStart = today.startOfDay(zone).toMSecsSinceEpoch();
    // Taken from the next day's start, not 24 hours later, because a day with a clock change lasts
    // 23 or 25 hours.
    const qint64 dayEnd = today.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
    std::map<AppCategory, double> totals;
    const auto count = [&](const ActivitySession& session) {
        const qint64 started = session.startedAt.toMSecsSinceEpoch();
        // The start alone decides: a session from 23:50 to 00:20 counts its full 30 minutes on the
        // first day and nothing on the second.
        if (started < dayStart || started >= dayEnd)
            return;
        totals[categoryOf(session)] += session.durationSeconds;
    };
    for (const ActivitySession& session : m_history)
        count(session);
    // Adds the duration as of the latest poll, not up to now.
    if (m_currentSession)
        count(*m_currentSession);
    return totals;
}
