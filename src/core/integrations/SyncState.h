#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// The cloud-sync status, kept in "cloudsync.json".
struct SyncState
{
    // When the last pass ended, successfully or not.
    std::optional<QDateTime> lastSyncAt;
    // Why the last pass failed; a successful pass clears it.
    std::optional<QString> lastError;
    // Per file, its local modification date when it was last pushed, or right after a pull wrote it.
    QMap<QString, QDateTime> pushedMTimes;
    // Files pulled plus files pushed by the last successful pass.
    int blobCount = 0;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("lastSyncAt", &SyncState::lastSyncAt), Json::field("lastError", &SyncState::lastError),
            Json::field("pushedMTimes", &SyncState::pushedMTimes), Json::field("blobCount", &SyncState::blobCount));
    }

    friend bool operator==(const SyncState&, const SyncState&) = default;
};
