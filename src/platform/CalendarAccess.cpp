/*
 * Looks up the saved access answer for events or reminders in a JSON file, opening it anew on each
 * call, so a changed answer is seen by the next status query.
 */
#include "platform/CalendarAccess.h"

#include <QDir>

#include "storage/JSONFileStore.h"

namespace CalendarAccess {

QString filePath(const QString& dataDirectory)
{
    return QDir(dataDirectory).filePath(QStringLiteral("calendar-access.json"));
}

PermissionState status(const QString& dataDirectory, CalendarEntity entity)
{
    JSONFileStore store(filePath(dataDirectory));
    const std::optional<CalendarAccessRecord> record = store.load<CalendarAccessRecord>();
    if (!record)
        return PermissionState::notRequested;
    const std::optional<PermissionState> answer = entity == CalendarEntity::events ? record->events : record->reminders;
    return answer.value_or(PermissionState::notRequested);
}

} // namespace CalendarAccess
