#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// One entry of a memes.json as written, before validation: unknown tags are kept so the file survives a
// round trip through the editor.
struct MemeManifestEntry
{
    QString file;
    QStringList emotions;
    std::optional<double> weight;
    std::optional<QString> name;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("file", &MemeManifestEntry::file), Json::field("emotions", &MemeManifestEntry::emotions),
            Json::field("weight", &MemeManifestEntry::weight), Json::field("name", &MemeManifestEntry::name));
    }

    friend bool operator==(const MemeManifestEntry&, const MemeManifestEntry&) = default;
};
