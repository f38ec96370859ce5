#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>

#include "integrations/CalendarEntity.h"
#include "integrations/CalendarEventDTO.h"
#include "integrations/ReminderDTO.h"
#include "models/PermissionState.h"

// The only way the companion reaches the user's calendar and reminders. Fetches and saves may fail with a
// std::exception whose what() is the readable description.
class CalendarDataProviding
{
public:
    virtual ~CalendarDataProviding() = default;

    // Never prompts; may be called from any thread.
    virtual PermissionState authorizationStatus(CalendarEntity entity) const = 0;
    // True when access is granted afterwards; failures read as false.
    virtual QCoro::Task<bool> requestAccess(CalendarEntity entity) = 0;
    virtual QCoro::Task<QList<CalendarEventDTO>> fetchEvents(QDateTime from, QDateTime to) = 0;
    virtual QCoro::Task<QList<ReminderDTO>> fetchIncompleteReminders() = 0;
    virtual QCoro::Task<void> saveEvent(CalendarEventDTO event) = 0;
    virtual QCoro::Task<void> saveReminder(ReminderDTO reminder) = 0;
};
