#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "librarian/RolloverOutcome.h"
#include "memory/DailySession.h"
#include "models/ChatMessage.h"
#include "util/Clock.h"
#include "util/Lifetime.h"

class ChatHistoryStore;
class DailySessionStore;
class LibrarianService;
class ObservationStore;
class PeriodSummaryStore;
class SituationalContextStore;

// Closes the active daily session once its day is over and the user has been away long enough: writes the
// day's summary (through the librarian's close-out), files the day's observations under it, archives the
// chat transcript to "chat-<dayKey>-<ID8>.json", empties the chat history and opens the next session; with
// seven daily summaries waiting it also writes a weekly roll-up. Lives on the main thread; one rollover at
// a time.
class SessionRolloverService
{
public:
    using ActivitySummaryProvider = std::function<QCoro::Task<QString>(QDateTime from, QDateTime to)>;

    static constexpr int chatArchiveRetentionDays = 30;

    // An empty chatArchiveDirectory writes and sweeps no archives. `clock` dates the archive sweep.
    SessionRolloverService(DailySessionStore& sessions, ChatHistoryStore& history, ObservationStore& observations,
                           PeriodSummaryStore& summaries, SituationalContextStore& situational,
                           LibrarianService& librarian, QString chatArchiveDirectory,
                           ActivitySummaryProvider activitySummaryProvider = {}, const Clock& clock = Clock::system());

    std::optional<QDateTime> lastRolloverAt() const { return m_lastRolloverAt; }
    void setActivitySummaryProvider(ActivitySummaryProvider provider);

    // Ends every rollover for good: one waiting on the close-out returns at its next step and writes nothing
    // (the day stays open for the next start); later calls do nothing.
    void stop();

    // Rolls over only when the session store says one is due. Both false also while another rollover runs.
    QCoro::Task<RolloverOutcome> rolloverIfNeeded(QDateTime now, QTimeZone zone = QTimeZone::systemTimeZone());
    // Rolls the active session over whatever its day and idle time.
    QCoro::Task<RolloverOutcome> forceRollover(QDateTime now, QTimeZone zone = QTimeZone::systemTimeZone());
    // At start, before a session is made sure of: when the last rollover ended its session but the process was
    // killed before the next session was opened, does what it left undone. The session's transcript goes into its
    // archive unless it is there already, the archived messages leave the chat, and the next session opens after
    // the ended one. True when there was such a rollover to finish.
    QCoro::Task<bool> finishInterruptedRollover(QDateTime now, QTimeZone zone = QTimeZone::systemTimeZone());
    // One weekly summary of the oldest unsummarised daily summaries (at most seven); true when written.
    QCoro::Task<bool> runWeeklyRollup(QDateTime now);

    // "chat-<dayKey>-<first eight upper-case hex digits of the id>.json"
    static QString archiveFileName(const DailySession& session);

private:
    QCoro::Task<RolloverOutcome> performRollover(QDateTime now, QTimeZone zone);
    // True when the transcript is safe to clear: written, or nothing to write, or no archive folder.
    QCoro::Task<bool> archiveChat(DailySession session, QList<ChatMessage> messages);
    // Takes the archived messages out of the chat, clearing it when they are all it holds.
    void removeArchived(const QSet<QUuid>& archived);
    void sweepChatArchives(const QDateTime& now);

    DailySessionStore& m_sessions;
    ChatHistoryStore& m_history;
    ObservationStore& m_observations;
    PeriodSummaryStore& m_summaries;
    SituationalContextStore& m_situational;
    LibrarianService& m_librarian;
    QString m_chatArchiveDirectory;
    ActivitySummaryProvider m_activitySummaryProvider;
    const Clock& m_clock;
    std::optional<QDateTime> m_lastRolloverAt;
    bool m_rolloverRunning = false;
    Lifetime m_lifetime;
};
