#include "memory/ReferenceSection.h"

#include <QStringList>

#include <algorithm>
#include <vector>

#include "models/IDPrefix.h"

QString ReferenceSection::compactText() const
{
    QStringList lines;
    lines.reserve(items.size() + 2);
    lines.append(QStringLiteral("# ") + meta.title + QStringLiteral(" (") + meta.path + QLatin1Char(')'));
    lines.append(meta.summary);

    QList<ReferenceItem> sorted = items;
    ReferenceMemory::sortNewestFirst(sorted);
    for (const ReferenceItem& item : sorted) {
        QString line = QStringLiteral("- [id:") + IDPrefix::shortId(item.id) + QStringLiteral("] ") + item.title +
                       QStringLiteral(": ") + item.summary;
        if (!item.details.empty()) {
            std::vector<std::pair<QString, const JSONValue*>> entries;
            entries.reserve(item.details.size());
            for (const auto& [key, value] : item.details)
                entries.emplace_back(key, &value);
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return ReferenceMemory::codePointLess(a.first, b.first); });
            QStringList parts;
            parts.reserve(qsizetype(entries.size()));
            for (const auto& [key, value] : entries)
                parts.append(key + QLatin1Char('=') + value->displayString());
            line += QStringLiteral(" [") + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}
