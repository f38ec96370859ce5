#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "models/JsonCodec.h"

// A targeted forgetting of memory the model proposes.
struct ProposedForget
{
    enum class Target
    {
        note,
        referenceItem,
        referenceSection,
        observations,
        temporaryContext
    };

    Target target = Target::note;
    // Short id of a note, reference item or temporary context (a temporary context without id means all).
    std::optional<QString> id;
    // Dotted path of a reference section.
    std::optional<QString> path;
    // Observation filters.
    std::optional<QString> query;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QList<QString>> tags;
    // What the proposal card shows; written by the coordinator once it has checked the request.
    QString summary;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("target", &ProposedForget::target), Json::field("id", &ProposedForget::id),
                               Json::field("path", &ProposedForget::path), Json::field("query", &ProposedForget::query),
                               Json::field("from", &ProposedForget::from), Json::field("to", &ProposedForget::to),
                               Json::field("tags", &ProposedForget::tags),
                               Json::field("summary", &ProposedForget::summary));
    }

    friend bool operator==(const ProposedForget&, const ProposedForget&) = default;
};

template <> struct Json::EnumTraits<ProposedForget::Target>
{
    static constexpr std::array cases{
        std::pair{ProposedForget::Target::note, "note"},
        std::pair{ProposedForget::Target::referenceItem, "referenceItem"},
        std::pair{ProposedForget::Target::referenceSection, "referenceSection"},
        std::pair{ProposedForget::Target::observations, "observations"},
        std::pair{ProposedForget::Target::temporaryContext, "temporaryContext"},
    };
};
