/*
 * Holds the sessions in memory and hands the whole list to JSONFileStore after a change to it. New
 * sessions go in at the front and the search for the active one starts there, so the most recently
 * created open session is the one that gets turns, activity and observations. At a rollover
 * finalizeActiveSession() has to come before startNewSession(), because it ends the first open
 * session it finds and would otherwise end the new one.
 */
#include "memory/DailySessionStore.h"

#include <QDir>

#include <algorithm>

#include "memory/SessionBoundary.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

DailySessionStore::DailySessionStore(const QString& directory, double inactivityHours)
    : m_inactivityHours(inactivityHours)
{
    if (directory.isEmpty())
        return;
    m_file = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("sessions.json")));
    if (auto loaded = m_file->load<QList<DailySession>>())
        m_sessions = std::move(*loaded);
}

DailySessionStore::~DailySessionStore() = default;

std::optional<DailySession> DailySessionStore::activeSession() const
{
    for (const DailySession& s : m_sessions)
        if (s.isActive())
            return s;
    return std::nullopt;
}

// The pointer leads into m_sessions, so writes through it change the stored session. It must not
// be kept past a prepend, resize or clear, which can move or destroy the element.
DailySession* DailySessionStore::active()
{
    for (DailySession& s : m_sessions)
        if (s.isActive())
            return &s;
    return nullptr;
}

DailySession DailySessionStore::makeSession(const QDateTime& now, const std::optional<QUuid>& previousSessionID,
                                            const QTimeZone& zone) const
{
    DailySession s;
    s.id = Uuids::make();
    // Fixed from the start time; a session that runs past midnight keeps the day it began on.
    s.dayKey = SessionBoundary::dayKey(now, zone);
    s.startedAt = now;
    s.lastActivityAt = now;
    s.turnCount = 0;
    s.previousSessionID = previousSessionID;
    s.isImported = false;
    return s;
}

DailySession DailySessionStore::ensureActiveSession(const QDateTime& now, const QTimeZone& zone)
{
    if (auto existing = activeSession())
        return *existing;
    const DailySession s = makeSession(now, std::nullopt, zone);
    // The list may pass maxSessions here; the next startNewSession() cuts it back.
    m_sessions.prepend(s);
    save();
    return s;
}

bool DailySessionStore::shouldRollOver(const QDateTime& now, const QTimeZone& zone) const
{
    const auto current = activeSession();
    // Without an active session the answer is false, and the && keeps the empty optional from
    // being dereferenced.
    return current && SessionBoundary::shouldRollOver(*current, now, m_inactivityHours, zone);
}

void DailySessionStore::recordTurn(const QDateTime& now)
{
    DailySession* s = active();
    if (!s)
        return;
    s->lastActivityAt = now;
    s->turnCount += 1;
    save();
}

void DailySessionStore::touch(const QDateTime& now)
{
    DailySession* s = active();
    if (!s)
        return;
    s->lastActivityAt = now;
    save();
}

void DailySessionStore::linkObservation(const QUuid& observationID)
{
    DailySession* s = active();
    if (!s)
        return;
    s->observationIDs.append(observationID);
    save();
}

std::optional<DailySession> DailySessionStore::finalizeActiveSession(const std::optional<QString>& summary,
                                                                     const std::optional<QString>& activitySummary,
                                                                     const std::optional<QUuid>& dailySummaryID,
                                                                     const QDateTime& now)
{
    DailySession* s = active();
    if (!s)
        return std::nullopt;
    s->endedAt = now;
    s->summary = summary;
    s->activitySummary = activitySummary;
    s->dailySummaryID = dailySummaryID;
    // The caller gets its own copy, which later changes to the list do not touch.
    const DailySession ended = *s;
    save();
    return ended;
}

DailySession DailySessionStore::startNewSession(const QDateTime& now, const std::optional<QUuid>& previousSessionID,
                                                const QTimeZone& zone)
{
    const DailySession s = makeSession(now, previousSessionID, zone);
    m_sessions.prepend(s);
    // Cuts from the back, where the earliest created sessions are: with 90 stored, the new one
    // makes 91 and the last is dropped.
    if (m_sessions.size() > maxSessions)
        m_sessions.resize(maxSessions);
    save();
    return s;
}

std::optional<DailySession> DailySessionStore::previousSession() const
{
    // Ended sessions starting at 09:00, 11:00 and 11:00 in stored order give the second: it is
    // later than the first, and the third is not later than it.
    const DailySession* best = nullptr;
    for (const DailySession& s : m_sessions) {
        if (s.isActive())
            continue;
        // Strictly later only, so the first of equal starts (the more recently created) wins.
        if (!best || s.startedAt > best->startedAt)
            best = &s;
    }
    return best ? std::optional<DailySession>(*best) : std::nullopt;
}

void DailySessionStore::adoptImportedSession(const DailySession& session)
{
    // One stored session, open or ended, is enough to block the import, so a repeated call adds
    // nothing.
    if (!m_sessions.isEmpty())
        return;
    m_sessions.append(session);
    save();
}

void DailySessionStore::deleteAll()
{
    m_sessions.clear();
    save();
}

void DailySessionStore::save()
{
    if (!m_file)
        return;
    m_file->saveInBackground(m_sessions, QStringLiteral("sessions"));
}

QFuture<bool> DailySessionStore::saved() const
{
    return JSONFileStore::savedOf(m_file.get());
}
