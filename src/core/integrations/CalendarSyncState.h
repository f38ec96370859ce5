/*
 * Holds the result of a calendar pass and maps its fields to JSON keys.
 */
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// The outcome of the last calendar pass, stored whole as calendar.json.
struct CalendarSyncState
{
    // Empty until a pass has run to its end, which syncDue treats as due.
    std::optional<QDateTime> lastSyncAt;
    QString lastStatus = QStringLiteral("never synced");
    std::optional<QString> lastError;
    qint64 eventCount = 0;
    qint64 reminderCount = 0;

    // A new member needs its own entry here to be part of the JSON mapping.
    static constexpr auto jsonFields()
    {
        using S = CalendarSyncState;
        return std::make_tuple(Json::field("lastSyncAt", &S::lastSyncAt), Json::field("lastStatus", &S::lastStatus),
                               Json::field("lastError", &S::lastError), Json::field("eventCount", &S::eventCount),
                               Json::field("reminderCount", &S::reminderCount));
    }

    friend bool operator==(const CalendarSyncState&, const CalendarSyncState&) = default;
};
