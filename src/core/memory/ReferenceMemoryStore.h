#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <tuple>

#include "memory/ReferenceItem.h"
#include "memory/ReferenceSection.h"
#include "memory/TOCEntry.h"
#include "models/JsonCodec.h"

class JSONFileStore;

// The whole of reference.json.
struct ReferenceMemoryData
{
    qint64 version = 1; // kept as loaded, never interpreted
    QList<ReferenceItem> items;
    QList<ReferenceSectionMeta> sections;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("version", &ReferenceMemoryData::version),
                               Json::field("items", &ReferenceMemoryData::items),
                               Json::field("sections", &ReferenceMemoryData::sections));
    }

    friend bool operator==(const ReferenceMemoryData&, const ReferenceMemoryData&) = default;
};

struct ReferenceSearchResult
{
    ReferenceItem item;
    // Title of the item's section, or the item's path when no section has it.
    QString sectionTitle;

    friend bool operator==(const ReferenceSearchResult&, const ReferenceSearchResult&) = default;
};

// Owns reference memory: the built-in and proposed sections and the items filed under them, kept in
// reference.json and rewritten whole after every change. Lives on the main thread; every operation runs
// to completion before the next. Nothing here fails loudly: an operation that finds nothing to act on
// changes nothing and writes nothing. Times on items always come from their writer.
class ReferenceMemoryStore
{
public:
    // An empty directory keeps everything in memory and never touches the disk.
    explicit ReferenceMemoryStore(const QString& directory = QString());
    ~ReferenceMemoryStore();
    ReferenceMemoryStore(const ReferenceMemoryStore&) = delete;
    ReferenceMemoryStore& operator=(const ReferenceMemoryStore&) = delete;

    // The 25 built-in sections, in their fixed order.
    static const QList<ReferenceSectionMeta>& fixedSections();

    ReferenceMemoryData data() const { return m_data; }

    // Confirmed sections with their own item counts and newest times, in path order.
    MemoryTableOfContents tableOfContents() const;
    // Sections waiting for review, in stored order.
    QList<ReferenceSectionMeta> proposedSections() const;
    // A confirmed section with its items, newest first; nothing for an unknown or unconfirmed path.
    std::optional<ReferenceSection> readSection(const QString& path) const;

    // Nothing when any section already has this path.
    std::optional<ReferenceSectionMeta> proposeSection(const QString& path, const QString& title,
                                                       const QString& summary);
    void confirmSection(const QString& path);
    // Removes a custom section with the items of exactly its path; built-ins stay.
    void rejectSection(const QString& path);

    // Stores the item under a confirmed section, replacing the item of the same path whose title matches
    // after normalising (keeping that item's id and creation time). Nothing when the section is missing
    // or unconfirmed.
    std::optional<ReferenceItem> upsertItem(const ReferenceItem& item);
    void deleteItem(const QUuid& id);
    QList<ReferenceItem> allItems() const { return m_data.items; }
    // Removes the items of `path` and of every path continuing it after a dot; gives how many went.
    int deleteItems(const QString& path);
    // Items of exactly `path`, newest first; the section need not exist.
    QList<ReferenceItem> items(const QString& path) const;
    // Back to version 1, no items and exactly the built-in sections.
    void deleteAll();

    // Finishes once the changes made so far are on disk (or their save failed): awaited where a later write must
    // follow this store's.
    QFuture<bool> saved() const;

    // Items whose title, summary and details contain every term of the query, newest first, at most
    // max(limit, 1). Non-empty `paths` restricts the search to those paths and their sub-paths.
    QList<ReferenceSearchResult> search(const QString& query, const std::optional<QStringList>& paths, int limit) const;

    // Defers writes: the changes made until the matching endBatch() are written once, by endBatch().
    // Nests; meant for one synchronous run of changes, never held across a suspension.
    void beginBatch() { ++m_batchDepth; }
    void endBatch();

private:
    void persist();
    void appendItemIndex(const ReferenceItem& item);
    void rebuildItemIndex();
    template <typename Pred> int removeItemsWhere(Pred pred);

    ReferenceMemoryData m_data;
    std::unique_ptr<JSONFileStore> m_store;
    // Kept in step with m_data.items, index for index, so lookups never re-normalise stored texts.
    QStringList m_normalizedTitles;
    QStringList m_searchTexts;

    int m_batchDepth = 0;
    bool m_batchDirty = false;
};
