#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

#include "memes/MemeManifestEntry.h"
#include "models/JsonCodec.h"

// The content of a memes.json: {"memes": [entries]}. Reading is all or nothing.
struct MemeManifest
{
    QList<MemeManifestEntry> memes;

    static constexpr auto jsonFields() { return std::make_tuple(Json::field("memes", &MemeManifest::memes)); }

    // Decodes a whole file; on failure gives nothing and sets `error` to a readable reason.
    static std::optional<MemeManifest> fromBytes(const QByteArray& bytes, QString* error = nullptr);
    // Pretty-printed, keys sorted; absent weights and names are left out.
    QByteArray toBytes() const;

    friend bool operator==(const MemeManifest&, const MemeManifest&) = default;
};
