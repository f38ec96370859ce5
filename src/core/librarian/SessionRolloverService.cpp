#include "librarian/SessionRolloverService.h"

#include <algorithm>

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include "librarian/LibrarianService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

constexpr qint64 secondsPerDay = 86400;
constexpr qsizetype previousIntentSummaries = 3;

} // namespace

SessionRolloverService::SessionRolloverService(DailySessionStore& sessions, ChatHistoryStore& history,
                                               ObservationStore& observations, PeriodSummaryStore& summaries,
                                               SituationalContextStore& situational, LibrarianService& librarian,
                                               QString chatArchiveDirectory,
                                               ActivitySummaryProvider activitySummaryProvider, const Clock& clock)
    : m_sessions(sessions), m_history(history), m_observations(observations), m_summaries(summaries),
      m_situational(situational), m_librarian(librarian), m_chatArchiveDirectory(std::move(chatArchiveDirectory)),
      m_activitySummaryProvider(std::move(activitySummaryProvider)), m_clock(clock)
{
}

void SessionRolloverService::setActivitySummaryProvider(ActivitySummaryProvider provider)
{
    m_activitySummaryProvider = std::move(provider);
}

QString SessionRolloverService::archiveFileName(const DailySession& session)
{
    return QStringLiteral("chat-") + session.dayKey + QLatin1Char('-') + Uuids::toText(session.id).left(8).toUpper() +
           QStringLiteral(".json");
}

void SessionRolloverService::stop()
{
    m_lifetime.end();
}

QCoro::Task<RolloverOutcome> SessionRolloverService::rolloverIfNeeded(QDateTime now, QTimeZone zone)
{
    if (m_lifetime.ended() || m_rolloverRunning || !m_sessions.shouldRollOver(now, zone))
        co_return RolloverOutcome{};
    auto task = performRollover(now, zone);
    const RolloverOutcome outcome = co_await task;
    co_return outcome;
}

QCoro::Task<RolloverOutcome> SessionRolloverService::forceRollover(QDateTime now, QTimeZone zone)
{
    if (m_lifetime.ended() || m_rolloverRunning || !m_sessions.activeSession())
        co_return RolloverOutcome{};
    auto task = performRollover(now, zone);
    const RolloverOutcome outcome = co_await task;
    co_return outcome;
}

QCoro::Task<RolloverOutcome> SessionRolloverService::performRollover(QDateTime now, QTimeZone zone)
{
    // A second rollover while this one waits on the model would close the same day twice.
    if (m_rolloverRunning)
        co_return RolloverOutcome{};
    const Lifetime::Watch alive = m_lifetime.watch();
    LifetimeFlag running(alive, m_rolloverRunning);
    const quint64 generation = m_librarian.eraseGeneration();

    const std::optional<DailySession> active = m_sessions.activeSession();
    if (!active)
        co_return RolloverOutcome{};
    const DailySession closing = *active;
    const QList<DatedObservation> observations = m_observations.observations(closing.startedAt, now);
    const QList<ChatMessage> window = m_history.messages();

    QString activitySummary;
    if (m_activitySummaryProvider) {
        const ActivitySummaryProvider provider = m_activitySummaryProvider;
        auto task = provider(closing.startedAt, now);
        activitySummary = co_await task;
        if (!alive)
            co_return RolloverOutcome{};
    }

    // A rollover of this session that was cut short after writing its summary (the process was killed before
    // the session was ended) left a summary of its start that no ended session names: this one rewrites it
    // instead of adding a second for the same day.
    QSet<QUuid> named;
    for (const DailySession& s : m_sessions.sessions())
        if (s.dailySummaryID)
            named.insert(*s.dailySummaryID);
    QList<QUuid> earlier;
    for (const PeriodSummary& s : m_summaries.unsummarizedDailies())
        if (s.startDate == closing.startedAt && !named.contains(s.id))
            earlier.append(s.id);
    QList<PeriodSummary> dailies = m_summaries.list(PeriodType::day);
    dailies.removeIf([&](const PeriodSummary& s) { return earlier.contains(s.id); });
    QStringList previousIntent;
    for (qsizetype i = std::max<qsizetype>(0, dailies.size() - previousIntentSummaries); i < dailies.size(); ++i)
        previousIntent.append(dailies.at(i).unresolvedIntent);

    auto closeoutTask = m_librarian.closeDailySession(closing, window, observations, activitySummary, previousIntent);
    const DailyCloseout closeout = co_await closeoutTask;
    // Stopped meanwhile: nothing is written, so the next start closes the day again. Memory erased while the
    // model worked: the day it would summarise is gone.
    if (!alive || generation != m_librarian.eraseGeneration())
        co_return RolloverOutcome{};

    PeriodSummary daily;
    // Kept from the earlier summary, so the observations it already filed stay filed under this one.
    daily.id = earlier.isEmpty() ? QUuid::createUuid() : earlier.first();
    daily.periodType = PeriodType::day;
    daily.startDate = closing.startedAt;
    daily.endDate = now;
    daily.summary = closeout.summary;
    daily.chronologicalHighlights = closeout.highlights;
    for (const CloseoutIntentItem& item : closeout.unfinishedIntent)
        daily.unresolvedIntent.append(item.text);
    for (const DatedObservation& o : observations)
        daily.sourceObservationIDs.append(o.id);
    daily.createdAt = now;

    // Each step's write is on disk before the next step changes anything, so a process that ends mid-way keeps
    // exactly the steps already done. Stopped or erased while a write landed: the rest is left undone.
    const auto stillOurs = [&] { return alive && generation == m_librarian.eraseGeneration(); };
    m_summaries.replace(earlier, daily);
    co_await m_summaries.saved();
    if (!stillOurs())
        co_return RolloverOutcome{true, true};
    m_observations.markArchived(daily.sourceObservationIDs, daily.id);
    co_await m_observations.saved();
    if (!stillOurs())
        co_return RolloverOutcome{true, true};
    m_observations.pruneArchived(ObservationStore::archivedRetentionDays, now);
    co_await m_observations.saved();
    if (!stillOurs())
        co_return RolloverOutcome{true, true};
    m_situational.pruneExpired(now);
    co_await m_situational.saved();
    if (!stillOurs())
        co_return RolloverOutcome{true, true};

    const std::optional<DailySession> ended =
        m_sessions.finalizeActiveSession(closeout.summary, activitySummary, daily.id, now);
    co_await m_sessions.saved();
    if (!stillOurs())
        co_return RolloverOutcome{true, true};

    // The transcript is cleared only once it is safe in its archive; otherwise it stays in chat.json.
    // Messages written while the close-out or the archive was being made are not in the archive and stay.
    auto archiving = archiveChat(closing, window);
    const bool archivedSafely = co_await archiving;
    // Stopped while the archive was written: the transcript stays for the next start. Memory erased meanwhile: the
    // erase has emptied the chat and opened the session this rollover would open.
    if (!stillOurs())
        co_return RolloverOutcome{true, true};
    if (archivedSafely) {
        QSet<QUuid> archived;
        for (const ChatMessage& m : window)
            archived.insert(m.id);
        removeArchived(archived);
        co_await m_history.saved();
        if (!stillOurs())
            co_return RolloverOutcome{true, true};
    }

    m_sessions.startNewSession(now, ended ? std::optional<QUuid>(ended->id) : std::nullopt, zone);
    co_await m_sessions.saved();
    if (!stillOurs())
        co_return RolloverOutcome{true, true};
    m_lastRolloverAt = now;

    if (m_summaries.unsummarizedDailies().size() >= PeriodSummaryStore::weeklyRollupDays) {
        auto weeklyTask = runWeeklyRollup(now);
        // Stopped meanwhile, it writes nothing; its dailies wait for the next rollover.
        co_await weeklyTask;
    }
    co_return RolloverOutcome{true, true};
}

QCoro::Task<bool> SessionRolloverService::finishInterruptedRollover(QDateTime now, QTimeZone zone)
{
    if (m_lifetime.ended() || m_rolloverRunning || m_sessions.activeSession())
        co_return false;
    // Only a rollover ends a session, and it opens the next one at once: an ended session with none active
    // after it is one whose rollover was cut short.
    const std::optional<DailySession> ended = m_sessions.previousSession();
    if (!ended || !ended->endedAt)
        co_return false;
    const Lifetime::Watch alive = m_lifetime.watch();
    LifetimeFlag running(alive, m_rolloverRunning);
    const quint64 generation = m_librarian.eraseGeneration();
    const auto stillOurs = [&] { return alive && generation == m_librarian.eraseGeneration(); };

    QSet<QUuid> archived;
    std::optional<QList<ChatMessage>> inArchive;
    if (!m_chatArchiveDirectory.isEmpty()) {
        const QString path = QDir(m_chatArchiveDirectory).filePath(archiveFileName(*ended));
        if (QFileInfo::exists(path))
            inArchive = JSONFileStore(path).load<QList<ChatMessage>>();
    }
    if (inArchive) {
        for (const ChatMessage& m : *inArchive)
            archived.insert(m.id);
    } else {
        // Not archived yet: the transcript up to the rollover, as the rollover read it.
        QList<ChatMessage> window;
        for (const ChatMessage& m : m_history.messages())
            if (m.timestamp <= *ended->endedAt)
                window.append(m);
        auto archiving = archiveChat(*ended, window);
        const bool archivedSafely = co_await archiving;
        if (!stillOurs())
            co_return false;
        if (archivedSafely)
            for (const ChatMessage& m : window)
                archived.insert(m.id);
    }
    removeArchived(archived);
    co_await m_history.saved();
    if (!stillOurs())
        co_return false;
    m_sessions.startNewSession(now, ended->id, zone);
    co_await m_sessions.saved();
    co_return true;
}

void SessionRolloverService::removeArchived(const QSet<QUuid>& archived)
{
    const QList<ChatMessage>& current = m_history.messages();
    if (std::all_of(current.begin(), current.end(), [&](const ChatMessage& m) { return archived.contains(m.id); }))
        m_history.clear();
    else
        m_history.removeMessages(archived);
}

QCoro::Task<bool> SessionRolloverService::archiveChat(DailySession session, QList<ChatMessage> messages)
{
    if (m_chatArchiveDirectory.isEmpty() || messages.isEmpty())
        co_return true;
    const Lifetime::Watch alive = m_lifetime.watch();
    // The store lives in this frame until its write has landed: the disk is waited for on the writer, not here.
    JSONFileStore archive(QDir(m_chatArchiveDirectory).filePath(archiveFileName(session)));
    QFuture<bool> saving = archive.saveInBackground(messages, [](const StoreWriteError& e) {
        Log::daror(QStringLiteral("failed to archive chat: ") + e.message());
    });
    const bool written = co_await saving;
    if (alive)
        sweepChatArchives(m_clock.now());
    co_return written;
}

void SessionRolloverService::sweepChatArchives(const QDateTime& now)
{
    if (m_chatArchiveDirectory.isEmpty())
        return;
    const QDateTime cutoff = now.addSecs(-qint64(chatArchiveRetentionDays) * secondsPerDay);
    const QDir folder(m_chatArchiveDirectory);
    if (!folder.exists())
        return;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().startsWith(QLatin1String("chat-")) || entry.suffix() != QLatin1String("json"))
            continue;
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid() || !(modified < cutoff))
            continue;
        QFile::remove(entry.filePath());
    }
}

QCoro::Task<bool> SessionRolloverService::runWeeklyRollup(QDateTime now)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    const quint64 generation = m_librarian.eraseGeneration();
    QList<PeriodSummary> dailies = m_summaries.unsummarizedDailies();
    if (dailies.size() > PeriodSummaryStore::weeklyRollupDays)
        dailies = dailies.mid(0, PeriodSummaryStore::weeklyRollupDays);
    if (dailies.isEmpty())
        co_return false;
    QList<QUuid> observationIDs;
    for (const PeriodSummary& daily : dailies)
        observationIDs.append(daily.sourceObservationIDs);

    auto task = m_librarian.weeklyRollup(dailies);
    const WeeklyRollupResult rollup = co_await task;
    if (!alive || generation != m_librarian.eraseGeneration())
        co_return false;

    PeriodSummary weekly;
    weekly.id = QUuid::createUuid();
    weekly.periodType = PeriodType::week;
    weekly.startDate = dailies.first().startDate;
    weekly.endDate = dailies.last().endDate;
    weekly.summary = rollup.summary;
    weekly.chronologicalHighlights = rollup.highlights;
    weekly.unresolvedIntent = rollup.unresolvedIntent;
    weekly.sourceObservationIDs = observationIDs;
    for (const PeriodSummary& daily : dailies)
        weekly.sourceDailySummaryIDs.append(daily.id);
    weekly.createdAt = now;
    m_summaries.add(weekly);
    co_await m_summaries.saved();
    co_return true;
}
