#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>

#include "integrations/CalendarDataProviding.h"
#include "integrations/CalendarSyncState.h"
#include "storage/JSONFileStore.h"
#include "util/Lifetime.h"

class ReferenceMemoryStore;

// Owns the calendar side of the companion: runs a sync pass into reference memory on request, records its
// outcome in calendar.json, and passes access queries, access requests and writes to its provider. It has no
// timer: the coordinator drives it. Passes may overlap; each writes its state only at its end.
class CalendarService
{
public:
    // Without a directory the state lives in memory only. Without a provider no calendar is
    // reachable: access is refused and reads fail. Nothing is written at creation.
    explicit CalendarService(const QString& directory = QString(),
                             std::shared_ptr<CalendarDataProviding> provider = nullptr);

    CalendarSyncState state() const { return m_state; }
    bool syncDue(const QDateTime& now, qint64 intervalMinutes) const;

    PermissionState authorizationStatus(CalendarEntity entity) const;
    QCoro::Task<bool> requestAccess(CalendarEntity entity);
    // The provider's error reaches the caller unchanged.
    QCoro::Task<void> saveEvent(CalendarEventDTO event);
    QCoro::Task<void> saveReminder(ReminderDTO reminder);

    // Reads the next 14 days of events and the open reminders, upserts them into `reference` and records the
    // outcome. Never throws: failures become error lines in the state. `reference` must live as long as this
    // service; a pass whose service stops or goes while it reads ends there and touches neither.
    QCoro::Task<CalendarSyncState> sync(QDateTime now, bool includeEvents, bool includeReminders,
                                        ReferenceMemoryStore* reference);
    // No pass that is waiting on a read goes on once it is read.
    void stop() { m_lifetime.end(); }

private:
    void persist();

    CalendarSyncState m_state;
    std::unique_ptr<JSONFileStore> m_store;
    std::shared_ptr<CalendarDataProviding> m_provider;
    Lifetime m_lifetime;
};
