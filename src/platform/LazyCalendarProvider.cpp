/*
 * Puts off building the calendar provider until a request needs it, then passes the request on.
 * The constructor just stores what loaded() later hands to the factory, and the coroutines share
 * the one provider it keeps.
 */
#include "platform/LazyCalendarProvider.h"

#include "coordinator/UnavailablePlatform.h"
#include "platform/CalendarAccess.h"
#include "platform/ModuleEntries.h"
#include "platform/PlatformModule.h"

LazyCalendarProvider::LazyCalendarProvider(QString dataDirectory, QProcessEnvironment environment,
                                           CalendarAccessPrompter prompter)
    : m_dataDirectory(std::move(dataDirectory)), m_environment(std::move(environment)), m_prompter(std::move(prompter))
{
}

std::shared_ptr<CalendarDataProviding> LazyCalendarProvider::loaded()
{
    // Used from the GUI thread only, as the calendar service is.
    if (!m_loaded) {
        // decltype only borrows the signature from the declaration, so nothing here links against
        // the module. When the lookup gives null, the fallback is stored in m_loaded as well, so
        // this object does not look the module up again.
        auto create = reinterpret_cast<decltype(&quillmere_create_calendar_provider)>(
            PlatformModule::resolve(QStringLiteral("calendar"), "quillmere_create_calendar_provider"));
        m_loaded = create ? std::shared_ptr<CalendarDataProviding>(create(m_dataDirectory, m_environment, m_prompter))
                          : UnavailablePlatform::calendarProvider();
    }
    return m_loaded;
}

PermissionState LazyCalendarProvider::authorizationStatus(CalendarEntity entity) const
{
    // Reads under the same data directory that the factory is given.
    return CalendarAccess::status(m_dataDirectory, entity);
}

QCoro::Task<bool> LazyCalendarProvider::requestAccess(CalendarEntity entity)
{
    // The provider outlives this call: a copy is held across the await.
    const auto provider = loaded();
    co_return co_await provider->requestAccess(entity);
}

// The dates are taken by value, so they live in the coroutine's frame and stay valid while it is
// suspended.
QCoro::Task<QList<CalendarEventDTO>> LazyCalendarProvider::fetchEvents(QDateTime from, QDateTime to)
{
    const auto provider = loaded();
    co_return co_await provider->fetchEvents(from, to);
}

QCoro::Task<QList<ReminderDTO>> LazyCalendarProvider::fetchIncompleteReminders()
{
    const auto provider = loaded();
    co_return co_await provider->fetchIncompleteReminders();
}

QCoro::Task<void> LazyCalendarProvider::saveEvent(CalendarEventDTO event)
{
    const auto provider = loaded();
    // The event is this coroutine's own copy and is not used again, so it can be moved on.
    co_await provider->saveEvent(std::move(event));
}

QCoro::Task<void> LazyCalendarProvider::saveReminder(ReminderDTO reminder)
{
    const auto provider = loaded();
    co_await provider->saveReminder(std::move(reminder));
}
