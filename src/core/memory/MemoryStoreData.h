#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>

#include <optional>
#include <tuple>

#include "memory/MemoryNote.h"
#include "memory/PatternNote.h"
#include "models/JsonCodec.h"

// The whole content of memory.json.
struct MemoryStoreData
{
    static constexpr qint64 currentVersion = 2;

    qint64 version = currentVersion;
    // Newest first.
    QList<MemoryNote> notes;
    // In order of creation.
    QList<PatternNote> patterns;
    std::optional<QDateTime> lastCleanupAt;
    std::optional<qint64> lastCleanupTokenCount;
    // Time of the last save.
    std::optional<QDateTime> updatedAt;

    friend bool operator==(const MemoryStoreData&, const MemoryStoreData&) = default;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("version", &MemoryStoreData::version),
                               Json::field("notes", &MemoryStoreData::notes),
                               Json::field("patterns", &MemoryStoreData::patterns),
                               Json::field("lastCleanupAt", &MemoryStoreData::lastCleanupAt),
                               Json::field("lastCleanupTokenCount", &MemoryStoreData::lastCleanupTokenCount),
                               Json::field("updatedAt", &MemoryStoreData::updatedAt));
    }

    QJsonValue toJson() const;
    // Strict about the top level and the patterns, lenient about each note (MemoryNote::fromJson);
    // `readAt` stands in for a note's missing creation time.
    static MemoryStoreData fromJson(const QJsonValue& value, const QDateTime& readAt);
    static MemoryStoreData fromJson(const QJsonValue& value);
};
