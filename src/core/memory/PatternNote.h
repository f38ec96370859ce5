#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <tuple>

#include "models/JsonCodec.h"

// A behaviour pattern inferred from notes of at least two different days. Every field is required
// when read.
struct PatternNote
{
    QUuid id;
    QString text;
    // Sum of the observation counts of the notes that back it.
    qint64 evidenceCount = 0;
    QDateTime firstObservedAt;
    QDateTime lastObservedAt;
    QList<QUuid> sourceNoteIDs;
    double confidence = 0.0;

    friend bool operator==(const PatternNote&, const PatternNote&) = default;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("id", &PatternNote::id), Json::field("text", &PatternNote::text),
                               Json::field("evidenceCount", &PatternNote::evidenceCount),
                               Json::field("firstObservedAt", &PatternNote::firstObservedAt),
                               Json::field("lastObservedAt", &PatternNote::lastObservedAt),
                               Json::field("sourceNoteIDs", &PatternNote::sourceNoteIDs),
                               Json::field("confidence", &PatternNote::confidence));
    }
};
