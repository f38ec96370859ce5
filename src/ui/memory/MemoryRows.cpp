/*
 * Builds the list rows that several memory views share, and converts between record ids and row
 * keys. idKey writes a record's id into its row, and idOf later reads it back out of the row, so a
 * button click can be traced to the record it belongs to.
 */
#include "memory/MemoryRows.h"

#include "coordinator/CoordinatorState.h"
#include "memory/MemoryFormats.h"
#include "memory/ReferenceItem.h"

namespace MemoryRows {

QString idKey(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

QString baseKey(const QString& key)
{
    // Keeps what stands before the first '#': "abc#2" gives "abc", and a key without '#' comes
    // back whole.
    return key.section(QLatin1Char('#'), 0, 0);
}

QUuid idOf(const MemoryRow& row)
{
    // A key that is no UUID, such as the "empty" of emptyText, yields a null QUuid.
    return QUuid(baseKey(row.key));
}

MemoryRowNode heading(const QString& key, const QString& title, QList<MemoryRowNode> rows)
{
    MemoryRow row;
    row.key = key;
    row.kind = MemoryRow::Kind::heading;
    row.title = title;
    row.selectable = false;
    return {row, std::move(rows)};
}

MemoryRowNode emptyText(const QString& text)
{
    MemoryRow row;
    row.key = QStringLiteral("empty");
    row.title = text;
    row.titleSecondary = true;
    row.selectable = false;
    return {row, {}};
}

MemoryRowNode referenceItem(const ReferenceItem& item, const QString& lastLine, const QString& buttonText, int action)
{
    MemoryRow row;
    row.key = idKey(item.id);
    row.title = item.title;
    row.titleStyle = MemoryRow::TextStyle::callout;
    row.titleBold = true;
    row.lineSpacing = 2;
    row.lines.append({item.summary, MemoryRowLine::Style::callout, false});
    if (!item.details.empty())
        row.lines.append({MemoryFormats::detailsLine(item.details)});
    row.lines.append({lastLine, MemoryRowLine::Style::caption2});
    row.buttons = {{buttonText, action, MemoryRowButton::Style::destructive}};
    return {row, {}};
}

QString sectionWindowTitle(const CoordinatorState& state, const QString& path)
{
    // An entry with the right path but an empty title is passed over, so the search goes on to the
    // proposed sections and then to the generic text.
    for (const TOCEntry& entry : state.tocEntries)
        if (entry.path == path && !entry.title.isEmpty())
            return entry.title;
    for (const ReferenceSectionMeta& section : state.proposedSections)
        if (section.path == path && !section.title.isEmpty())
            return section.title;
    return QStringLiteral("Reference section");
}

} // namespace MemoryRows
