/*
 * Keeps the outcome of the last sync together with the reminder keys, so both survive a restart
 * through the JSON mapping in jsonFields.
 */
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <set>
#include <tuple>

#include "models/JsonCodec.h"

// The Canvas sync's state, stored whole as canvas.json.
struct CanvasSyncState
{
    // Set by failed passes as well as successful ones; empty until a first pass has ended.
    std::optional<QDateTime> lastSyncAt;
    QString lastStatus = QStringLiteral("never synced");
    std::optional<QString> lastError;
    // Both counts come from the last successful pass, since a failure leaves them untouched.
    qint64 courseCount = 0;
    qint64 deadlineCount = 0;
    // Reminder keys of the deadline check-ins already sent.
    std::set<QString> remindedKeys;

    static constexpr auto jsonFields()
    {
        using S = CanvasSyncState;
        return std::make_tuple(Json::field("lastSyncAt", &S::lastSyncAt), Json::field("lastStatus", &S::lastStatus),
                               Json::field("lastError", &S::lastError), Json::field("courseCount", &S::courseCount),
                               Json::field("deadlineCount", &S::deadlineCount),
                               Json::field("remindedKeys", &S::remindedKeys));
    }

    friend bool operator==(const CanvasSyncState&, const CanvasSyncState&) = default;
};
