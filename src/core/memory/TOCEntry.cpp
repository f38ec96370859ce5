/*
 * Renders the table of contents as text in three passes: pick the entries to show, order them by
 * path, then build one line for each. It works on pointers into the entry list, so the stored
 * order is untouched.
 */
#include "memory/TOCEntry.h"

#include <QStringList>

#include <algorithm>
#include <vector>

#include "memory/ReferenceItem.h"
#include "util/Dates.h"

QString MemoryTableOfContents::compactText(bool includeEmpty, bool includeTimestamps) const
{
    std::vector<const TOCEntry*> kept;
    kept.reserve(size_t(entries.size()));
    for (const TOCEntry& entry : entries) {
        if (includeEmpty || entry.itemCount > 0)
            kept.push_back(&entry);
    }
    // Covers both a table without entries and one whose entries were all filtered out for having
    // no items.
    if (kept.empty())
        return QStringLiteral("(reference memory is empty)");
    std::stable_sort(kept.begin(), kept.end(), [](const TOCEntry* a, const TOCEntry* b) {
        return ReferenceMemory::codePointLess(a->path, b->path);
    });

    const QString emDash(QChar(0x2014));
    QStringList lines;
    lines.reserve(qsizetype(kept.size()));
    for (const TOCEntry* entry : kept) {
        QString line = QStringLiteral("- ") + entry->path + QLatin1Char(' ') + emDash + QLatin1Char(' ') +
                       entry->title + QStringLiteral(" (") + QString::number(entry->itemCount) +
                       QStringLiteral(" items");
        // A section without a newest time shows a dash after "updated", which can happen when
        // includeEmpty lets empty sections through.
        if (includeTimestamps)
            line +=
                QStringLiteral(", updated ") + (entry->lastUpdatedAt ? Dates::toStore(*entry->lastUpdatedAt) : emDash);
        line += QStringLiteral("): ") + entry->summary;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}
