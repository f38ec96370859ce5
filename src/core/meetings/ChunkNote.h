#pragma once

#include <QString>

#include <tuple>

#include "models/JsonCodec.h"

// The notes of one audio chunk of a meeting; the chunk index is its identity.
struct ChunkNote
{
    // Counted from 0.
    qint64 index = 0;
    // Seconds from the start of the meeting's audio.
    double startSeconds = 0;
    double endSeconds = 0;
    // Empty when the chunk failed.
    QString text;
    bool failed = false;

    qint64 id() const { return index; }

    friend bool operator==(const ChunkNote&, const ChunkNote&) = default;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("index", &ChunkNote::index),
                               Json::field("startSeconds", &ChunkNote::startSeconds),
                               Json::field("endSeconds", &ChunkNote::endSeconds), Json::field("text", &ChunkNote::text),
                               Json::field("failed", &ChunkNote::failed));
    }
};
