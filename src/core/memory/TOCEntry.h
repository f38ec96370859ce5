#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>
#include <utility>

#include "models/JsonCodec.h"

// One line of the reference-memory table of contents; its `path` is its identity.
struct TOCEntry
{
    TOCEntry() = default;
    TOCEntry(QString path, QString title, int itemCount, QString summary,
             std::optional<QDateTime> lastUpdatedAt = std::nullopt)
        : path(std::move(path)), title(std::move(title)), itemCount(itemCount), summary(std::move(summary)),
          lastUpdatedAt(std::move(lastUpdatedAt))
    {
    }

    QString path;
    QString title;
    int itemCount = 0;
    QString summary;
    // Newest `updatedAt` among the section's own items; absent when it has none.
    std::optional<QDateTime> lastUpdatedAt;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("path", &TOCEntry::path), Json::field("title", &TOCEntry::title),
                               Json::field("itemCount", &TOCEntry::itemCount),
                               Json::field("summary", &TOCEntry::summary),
                               Json::field("lastUpdatedAt", &TOCEntry::lastUpdatedAt));
    }

    friend bool operator==(const TOCEntry&, const TOCEntry&) = default;
};

struct MemoryTableOfContents
{
    QList<TOCEntry> entries;

    // One line per section, in path order: "- path — Title (N items[, updated <time>]): summary".
    // Empty sections are dropped unless `includeEmpty`; nothing left gives "(reference memory is empty)".
    QString compactText(bool includeEmpty, bool includeTimestamps) const;

    friend bool operator==(const MemoryTableOfContents&, const MemoryTableOfContents&) = default;
};
