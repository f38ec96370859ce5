#pragma once

#include <QHash>
#include <QUuid>

#include <optional>
#include <tuple>

#include <utility>

#include "memory/MemoryRow.h"

// Remembers the row built for each record, so a refresh rebuilds (and formats dates for) only the records that
// changed. Each pass keeps only the records it was asked for.
template <typename Record> class MemoryRowMemo
{
public:
    template <typename Build> MemoryRowNode row(const QUuid& id, const Record& record, Build&& build)
    {
        auto previous = m_previous.find(id);
        if (previous != m_previous.end() && previous->first == record) {
            MemoryRowNode node = previous->second;
            m_current.insert(id, {record, node});
            return node;
        }
        MemoryRowNode node = build(record);
        m_current.insert(id, {record, node});
        return node;
    }

    // Ends a pass: what was not asked for is forgotten.
    void endPass()
    {
        m_previous = std::move(m_current);
        m_current.clear();
    }

    // Forgets everything (the texts' format changed).
    void clear()
    {
        m_previous.clear();
        m_current.clear();
    }

private:
    QHash<QUuid, std::pair<Record, MemoryRowNode>> m_previous;
    QHash<QUuid, std::pair<Record, MemoryRowNode>> m_current;
};

// The published values a window's rows are built from. A refresh that changed none of them (the periodic tick) then
// costs a comparison, not a pass over every record.
template <typename... Values> class MemoryInputs
{
public:
    // Whether the values differ from the last call's; remembers them. Copies share the lists' data.
    bool changed(const Values&... values)
    {
        std::tuple<Values...> now(values...);
        if (m_last && *m_last == now)
            return false;
        m_last = std::move(now);
        return true;
    }

private:
    std::optional<std::tuple<Values...>> m_last;
};
