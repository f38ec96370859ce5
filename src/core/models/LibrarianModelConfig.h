#pragma once

#include <QString>

#include <tuple>

#include "models/JsonCodec.h"

// Endpoint, temperature and output limit of the librarian lane (and of the meme classifier's lane).
struct LibrarianModelConfig
{
    QString baseURL;
    QString modelID;
    double temperature = 0.0;
    int maxOutputTokens = 0;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("baseURL", &LibrarianModelConfig::baseURL),
                               Json::field("modelID", &LibrarianModelConfig::modelID),
                               Json::field("temperature", &LibrarianModelConfig::temperature),
                               Json::field("maxOutputTokens", &LibrarianModelConfig::maxOutputTokens));
    }

    friend bool operator==(const LibrarianModelConfig&, const LibrarianModelConfig&) = default;
};
