#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>

#include "integrations/CalendarAccessPrompter.h"
#include "integrations/CalendarDataProviding.h"

// The iCalendar provider from the "calendar" module, loaded on the first request, read or write. The access state
// comes from the consent record alone, so asking it loads nothing. Where the module cannot be loaded access is
// refused and reads and writes fail with CalendarError.
class LazyCalendarProvider : public CalendarDataProviding
{
public:
    LazyCalendarProvider(QString dataDirectory, QProcessEnvironment environment, CalendarAccessPrompter prompter);

    PermissionState authorizationStatus(CalendarEntity entity) const override;
    QCoro::Task<bool> requestAccess(CalendarEntity entity) override;
    QCoro::Task<QList<CalendarEventDTO>> fetchEvents(QDateTime from, QDateTime to) override;
    QCoro::Task<QList<ReminderDTO>> fetchIncompleteReminders() override;
    QCoro::Task<void> saveEvent(CalendarEventDTO event) override;
    QCoro::Task<void> saveReminder(ReminderDTO reminder) override;

private:
    std::shared_ptr<CalendarDataProviding> loaded();

    QString m_dataDirectory;
    QProcessEnvironment m_environment;
    CalendarAccessPrompter m_prompter;
    std::shared_ptr<CalendarDataProviding> m_loaded;
};
