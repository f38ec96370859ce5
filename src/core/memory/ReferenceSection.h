#pragma once

#include <QList>
#include <QString>

#include <tuple>

#include "memory/ReferenceItem.h"
#include "models/JsonCodec.h"

// The header of one reference-memory section; its dotted `path` is its identity.
struct ReferenceSectionMeta
{
    QString path;
    QString title;
    QString summary;
    bool isCustom = false;
    // False while a proposed section waits for the user's review: not listed, not readable, takes no items.
    bool confirmed = false;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("path", &ReferenceSectionMeta::path),
                               Json::field("title", &ReferenceSectionMeta::title),
                               Json::field("summary", &ReferenceSectionMeta::summary),
                               Json::field("isCustom", &ReferenceSectionMeta::isCustom),
                               Json::field("confirmed", &ReferenceSectionMeta::confirmed));
    }

    friend bool operator==(const ReferenceSectionMeta&, const ReferenceSectionMeta&) = default;
};

// One section read whole, as the memory tool shows it to the model.
struct ReferenceSection
{
    ReferenceSectionMeta meta;
    QList<ReferenceItem> items;

    // "# Title (path)", the summary, then one line per item, newest first. Texts go in verbatim.
    QString compactText() const;

    friend bool operator==(const ReferenceSection&, const ReferenceSection&) = default;
};
