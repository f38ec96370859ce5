/*
 * Holds a decoded answer in plain structs whose jsonFields() tuples tie JSON keys to members, so
 * Json::decode can fill them without a hand-written parser.
 */
#pragma once

#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// The body of a successful answer of the notes service; other keys are ignored.
struct NotesResponse
{
    struct Usage
    {
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;

        friend bool operator==(const Usage&, const Usage&) = default;
        static constexpr auto jsonFields()
        {
            return std::make_tuple(Json::field("inputTokens", &Usage::inputTokens),
                                   Json::field("outputTokens", &Usage::outputTokens));
        }
    };

    QString text;
    // Optional so that an answer without usage can be told from one that reports 0 tokens.
    std::optional<Usage> usage;

    friend bool operator==(const NotesResponse&, const NotesResponse&) = default;
    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("text", &NotesResponse::text), Json::field("usage", &NotesResponse::usage));
    }
};
