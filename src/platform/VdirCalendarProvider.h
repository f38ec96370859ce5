#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "integrations/CalendarAccessPrompter.h"
#include "integrations/CalendarDataProviding.h"
#include "platform/CalendarAccess.h"
#include "util/Lifetime.h"

// Calendars and reminder lists as iCalendar folders in the vdir layout, the form vdirsyncer, khal and todoman
// keep in step with a CalDAV server: one folder per calendar or list under the root, one .ics file per item,
// an optional "displayname" file naming the folder. Recurring events are expanded here. New items are
// written as new files into this program's own folders, never anywhere outside the root.
class VdirCalendarProvider : public CalendarDataProviding
{
public:
    // Asks the user whether the companion may read and write that kind; true grants it.
    using Prompter = std::function<QCoro::Task<bool>(CalendarEntity)>;

    // The folders new events and new reminders go to, created when access is first granted.
    static QString eventsCollection() { return QStringLiteral("quillmere"); }
    static QString remindersCollection() { return QStringLiteral("quillmere-reminders"); }

    // zone: the user's time zone, which floating times and all-day dates belong to.
    VdirCalendarProvider(QString dataDirectory, const QProcessEnvironment& environment, Prompter prompter = {},
                         QTimeZone zone = QTimeZone::systemTimeZone());

    // Over the user's calendar folder, asking through `prompter` with the folder it reads (without one access cannot
    // be asked for).
    static std::unique_ptr<VdirCalendarProvider>
    asking(const QString& dataDirectory, const QProcessEnvironment& environment, CalendarAccessPrompter prompter);

    // $QUILLMERE_CALENDAR_DIR when set and not empty, else <data dir>/calendars.
    static QString rootDirectory(const QString& dataDirectory, const QProcessEnvironment& environment);
    QString root() const { return m_root; }

    PermissionState authorizationStatus(CalendarEntity entity) const override;
    QCoro::Task<bool> requestAccess(CalendarEntity entity) override;
    // Events overlapping [from, to), occurrences of recurring events included and cancelled ones left out, ordered
    // by start. A file that does not parse is skipped and logged.
    QCoro::Task<QList<CalendarEventDTO>> fetchEvents(QDateTime from, QDateTime to) override;
    // To-dos that are neither completed nor cancelled.
    QCoro::Task<QList<ReminderDTO>> fetchIncompleteReminders() override;
    QCoro::Task<void> saveEvent(CalendarEventDTO event) override;
    QCoro::Task<void> saveReminder(ReminderDTO reminder) override;

private:
    QString accessFile() const;
    // Creates the collection with its display name when missing; throws CalendarError when it cannot, or
    // when it would lie outside the root.
    QString ensureCollection(const QString& name, const QString& displayName) const;
    void writeItem(const QString& collection, const QString& displayName, const QString& uid,
                   const QByteArray& ics) const;

    QString m_dataDirectory;
    QString m_root;
    Prompter m_prompter;
    QTimeZone m_zone;
    // The access prompt may outlive the provider.
    Lifetime m_lifetime;
};
