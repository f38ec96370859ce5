#pragma once

#include <QString>
#include <QUuid>

#include <tuple>

#include "models/JsonCodec.h"

// A folder the user listed so that the chat model may read files below it. `id` is fixed once created.
struct AppDataSource
{
    QUuid id;
    // Shown to the user; the model names the source by it (matched without regard to letter case).
    QString name;
    // Absolute path of the folder.
    QString rootPath;
    // A disabled source stays listed but is not offered to the model.
    bool enabled = false;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("id", &AppDataSource::id), Json::field("name", &AppDataSource::name),
                               Json::field("rootPath", &AppDataSource::rootPath),
                               Json::field("enabled", &AppDataSource::enabled));
    }

    friend bool operator==(const AppDataSource&, const AppDataSource&) = default;
};
