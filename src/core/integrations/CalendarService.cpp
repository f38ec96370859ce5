/*
 * Runs calendar sync passes and forwards access requests and writes to the provider. A pass reads
 * events, then reminders, turns each into a reference item through CalendarSyncLogic and upserts
 * it, then records counts and errors in the state and saves that. The two halves fail
 * independently: an error in one is noted and the other still runs. After each read the pass
 * checks that the service is still alive before it touches the state or the reference store.
 */
#include "integrations/CalendarService.h"

#include <QDir>

#include <exception>

#include "coordinator/UnavailablePlatform.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"

namespace {

QString describe(const std::exception& e)
{
    return QString::fromStdString(e.what());
}

} // namespace

CalendarService::CalendarService(const QString& directory, std::shared_ptr<CalendarDataProviding> provider)
    : m_provider(std::move(provider))
{
    if (!directory.isEmpty()) {
        m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("calendar.json")));
        // When nothing can be loaded the default state stays, and its missing lastSyncAt makes the
        // first pass due at once.
        if (auto loaded = m_store->load<CalendarSyncState>())
            m_state = *loaded;
    }
    // The other methods use m_provider without a null check, so a missing one is replaced here.
    if (!m_provider)
        m_provider = UnavailablePlatform::calendarProvider();
}

bool CalendarService::syncDue(const QDateTime& now, qint64 intervalMinutes) const
{
    return CalendarSyncLogic::syncDue(m_state.lastSyncAt, now, intervalMinutes);
}

PermissionState CalendarService::authorizationStatus(CalendarEntity entity) const
{
    return m_provider->authorizationStatus(entity);
}

QCoro::Task<bool> CalendarService::requestAccess(CalendarEntity entity)
{
    // The local shared pointer keeps the provider alive until the awaited call ends, even if the
    // service is destroyed first.
    const auto provider = m_provider;
    co_return co_await provider->requestAccess(entity);
}

QCoro::Task<void> CalendarService::saveEvent(CalendarEventDTO event)
{
    const auto provider = m_provider;
    co_await provider->saveEvent(std::move(event));
}

QCoro::Task<void> CalendarService::saveReminder(ReminderDTO reminder)
{
    const auto provider = m_provider;
    co_await provider->saveReminder(std::move(reminder));
}

QCoro::Task<CalendarSyncState> CalendarService::sync(QDateTime now, bool includeEvents, bool includeReminders,
                                                     ReferenceMemoryStore* reference)
{
    const auto provider = m_provider;
    // The reads run on a worker; once the service is stopped or gone, nothing after them may run.
    const Lifetime::Watch alive = m_lifetime.watch();
    QStringList errors;
    qint64 eventCount = 0;
    qint64 reminderCount = 0;

    if (includeEvents) {
        if (provider->authorizationStatus(CalendarEntity::events) != PermissionState::granted) {
            errors.append(QStringLiteral("calendar access not granted"));
        } else {
            // No value means the read failed; an empty list is a successful read with nothing in
            // it.
            std::optional<QList<CalendarEventDTO>> events;
            try {
                auto fetch =
                    provider->fetchEvents(now, now.addSecs(qint64(CalendarSyncLogic::upcomingWindowDays) * 86400));
                events = co_await std::move(fetch);
            } catch (const std::exception& e) {
                errors.append(QStringLiteral("events: ") + describe(e));
            }
            // This must come before any use of members or `reference`, since both may be gone by
            // now. The default state returned here is not recorded.
            if (!alive)
                co_return CalendarSyncState();
            if (events) {
                for (const CalendarEventDTO& event : *events)
                    reference->upsertItem(CalendarSyncLogic::eventItem(event, now));
                eventCount = events->size();
            }
        }
    }

    if (includeReminders) {
        if (provider->authorizationStatus(CalendarEntity::reminders) != PermissionState::granted) {
            errors.append(QStringLiteral("reminders access not granted"));
        } else {
            std::optional<QList<ReminderDTO>> reminders;
            try {
                auto fetch = provider->fetchIncompleteReminders();
                reminders = co_await std::move(fetch);
            } catch (const std::exception& e) {
                errors.append(QStringLiteral("reminders: ") + describe(e));
            }
            if (!alive)
                co_return CalendarSyncState();
            if (reminders) {
                for (const ReminderDTO& reminder : *reminders) {
                    // Completed reminders are neither stored nor counted, whatever the provider
                    // hands over.
                    if (reminder.isCompleted)
                        continue;
                    reference->upsertItem(CalendarSyncLogic::reminderItem(reminder, now));
                    ++reminderCount;
                }
            }
        }
    }

    // The time moves on after a failed pass too, so the next attempt waits for the full interval.
    m_state.lastSyncAt = now;
    m_state.eventCount = eventCount;
    m_state.reminderCount = reminderCount;
    m_state.lastError = errors.isEmpty() ? std::nullopt : std::optional<QString>(errors.join(QStringLiteral("; ")));
    // With errors, the counts decide: 3 events stored and reminders refused gives "partial", while
    // zero events and reminders refused gives "failed". A pass with both halves switched off has
    // no errors and ends as "ok".
    m_state.lastStatus = errors.isEmpty()                 ? QStringLiteral("ok")
                         : eventCount + reminderCount > 0 ? QStringLiteral("partial")
                                                          : QStringLiteral("failed");
    persist();
    const CalendarSyncState result = m_state;
    co_return result;
}

void CalendarService::persist()
{
    if (m_store)
        m_store->saveInBackground(m_state, QStringLiteral("calendar state"));
}
