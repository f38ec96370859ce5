#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

#include "memory/MemoryRow.h"

class CoordinatorState;
struct ReferenceItem;

// Rows both memory windows and their sheets build alike.
namespace MemoryRows {

// A record's row key: its id without braces.
QString idKey(const QUuid& id);
// A row's key without the suffix that tells repeated keys apart.
QString baseKey(const QString& key);
// The record id a row's key names.
QUuid idOf(const MemoryRow& row);

MemoryRowNode heading(const QString& key, const QString& title, QList<MemoryRowNode> rows);
// The secondary line that stands in for an empty list.
MemoryRowNode emptyText(const QString& text);
// A reference item: its title, summary and details, then `lastLine`, and one destructive button.
MemoryRowNode referenceItem(const ReferenceItem& item, const QString& lastLine, const QString& buttonText, int action);

// The window title of a reference section's sheet: the section's title as the last refresh published it, never
// its path.
QString sectionWindowTitle(const CoordinatorState& state, const QString& path);

template <typename T, typename Match> std::optional<T> findRecord(const QList<T>& list, Match match)
{
    for (const T& element : list)
        if (match(element))
            return element;
    return std::nullopt;
}

} // namespace MemoryRows
