#pragma once

#include <QDateTime>
#include <QString>

#include <tuple>

#include "models/JsonCodec.h"

// One line of the tool log the diagnostics show; kept in memory only.
struct MemoryToolLogEntry
{
    QString name;
    QString argsSummary;
    bool ok = false;
    // Characters (grapheme clusters) of the result text after the cut.
    qint64 resultBytes = 0;
    QDateTime timestamp;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("name", &MemoryToolLogEntry::name),
                               Json::field("argsSummary", &MemoryToolLogEntry::argsSummary),
                               Json::field("ok", &MemoryToolLogEntry::ok),
                               Json::field("resultBytes", &MemoryToolLogEntry::resultBytes),
                               Json::field("timestamp", &MemoryToolLogEntry::timestamp));
    }

    friend bool operator==(const MemoryToolLogEntry&, const MemoryToolLogEntry&) = default;
};
