#pragma once

#include <QString>

#include <tuple>

#include "models/JsonCodec.h"

// Endpoint and output limit of the main chat lane (and, in the same shape, of the vision lane).
// Never stored: the settings store resolves it afresh from the environment.
struct MainModelConfig
{
    QString provider;
    QString baseURL;
    // Empty means the lane is not configured.
    QString modelID;
    int maxOutputTokens = 0;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("provider", &MainModelConfig::provider),
                               Json::field("baseURL", &MainModelConfig::baseURL),
                               Json::field("modelID", &MainModelConfig::modelID),
                               Json::field("maxOutputTokens", &MainModelConfig::maxOutputTokens));
    }

    friend bool operator==(const MainModelConfig&, const MainModelConfig&) = default;
};
