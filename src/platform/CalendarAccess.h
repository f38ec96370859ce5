#pragma once

#include <QString>

#include <optional>
#include <tuple>

#include "integrations/CalendarEntity.h"
#include "models/JsonCodec.h"
#include "models/PermissionState.h"

// The user's answers to the calendar access questions, kept in <data dir>/calendar-access.json. A kind
// without an entry has not been asked about yet.
struct CalendarAccessRecord
{
    std::optional<PermissionState> events;
    std::optional<PermissionState> reminders;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("events", &CalendarAccessRecord::events),
                               Json::field("reminders", &CalendarAccessRecord::reminders));
    }

    friend bool operator==(const CalendarAccessRecord&, const CalendarAccessRecord&) = default;
};

// Reading the consent record needs no calendar library, so the access state is known without loading one.
namespace CalendarAccess {

QString filePath(const QString& dataDirectory);
// notRequested when the record or its entry is missing.
PermissionState status(const QString& dataDirectory, CalendarEntity entity);

} // namespace CalendarAccess
