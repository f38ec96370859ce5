#pragma once

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>
#include <tuple>
#include <utility>

#include "memory/MemoryRow.h"

// Remembers the row built for each record, so a refresh rebuilds (and formats dates for) only the records that
// changed and hands the list the very node it has for every other record. Each pass keeps only the records it was
// asked for.
template <typename Record> class MemoryRowMemo
{
public:
    template <typename Build> MemoryRowNode row(const QUuid& id, const Record& record, Build&& build)
    {
        auto entry = m_entries.find(id);
        if (entry == m_entries.end()) {
            ++m_asked;
            return m_entries.insert(id, Entry{record, build(record), m_pass})->node;
        }
        if (entry->pass == m_pass) {
            // A second record with this id in one pass: the first keeps the entry.
            if (entry->record == record)
                return entry->node;
            return build(record);
        }
        entry->pass = m_pass;
        ++m_asked;
        if (!(entry->record == record)) {
            entry->record = record;
            entry->node = build(record);
        }
        return entry->node;
    }

    // Ends a pass: what was not asked for is forgotten.
    void endPass()
    {
        if (m_asked != m_entries.size()) {
            for (auto entry = m_entries.begin(); entry != m_entries.end();)
                entry = entry->pass == m_pass ? std::next(entry) : m_entries.erase(entry);
        }
        ++m_pass;
        m_asked = 0;
    }

private:
    struct Entry
    {
        Record record;
        MemoryRowNode node;
        quint64 pass = 0;
    };

    QHash<QUuid, Entry> m_entries;
    quint64 m_pass = 1;
    qsizetype m_asked = 0;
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
