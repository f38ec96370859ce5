/*
 * Renders a section that has been read as plain text. The header and summary come first, then the
 * items are ordered through pointers and appended one by one, each with its details in key order.
 * Nothing in the section is modified, and the pointers stay valid only because its lists are left
 * alone until the text is returned.
 */
#include "memory/ReferenceSection.h"

#include <algorithm>
#include <vector>

#include "models/IDPrefix.h"

QString ReferenceSection::compactText() const
{
    QString text =
        QStringLiteral("# ") + meta.title + QStringLiteral(" (") + meta.path + QStringLiteral(")\n") + meta.summary;

    // Sort pointers, not records: copying items would copy their detail maps.
    std::vector<const ReferenceItem*> sorted;
    sorted.reserve(size_t(items.size()));
    for (const ReferenceItem& item : items)
        sorted.push_back(&item);
    // Stable, so items with the same update time keep their stored order and the text comes out
    // the same each time.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ReferenceItem* a, const ReferenceItem* b) { return a->updatedAt > b->updatedAt; });

    std::vector<std::pair<const QString*, const JSONValue*>> details;
    for (const ReferenceItem* item : sorted) {
        text += QStringLiteral("\n- [id:") + IDPrefix::shortId(item->id) + QStringLiteral("] ") + item->title +
                QStringLiteral(": ") + item->summary;
        if (item->details.empty())
            continue;
        details.clear();
        for (const auto& [key, value] : item->details)
            details.emplace_back(&key, &value);
        // Sorted by key so the output doesn't depend on the map's own order: keys "b" and "a" give
        // " [a=..., b=...]".
        std::sort(details.begin(), details.end(),
                  [](const auto& a, const auto& b) { return ReferenceMemory::codePointLess(*a.first, *b.first); });
        text += QStringLiteral(" [");
        for (size_t i = 0; i < details.size(); ++i) {
            if (i > 0)
                text += QStringLiteral(", ");
            text += *details[i].first + QLatin1Char('=') + details[i].second->displayString();
        }
        text += QLatin1Char(']');
    }
    return text;
}
