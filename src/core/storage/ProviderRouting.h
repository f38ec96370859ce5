#pragma once

#include <optional>

#include <QString>
#include <QUrl>

#include "llm/LLMConfiguration.h"
#include "storage/MarketConfig.h"

// Decides whether a model lane can be served by Quillmere cloud and, when it can, builds its
// configuration. The meme classifier shares the librarian lane.
struct ProviderRouting
{
    enum class Lane
    {
        main,
        librarian,
        vision
    };

    // The lane's case name, sent as the lane header value.
    static QString laneText(Lane lane);

    // Nothing unless `managed` is set, the key is non-empty, the lane has a model id and the cloud's
    // base address is usable. The key travels in a request header, so the address must be https; plain
    // http is accepted only for a loopback host.
    static std::optional<LLMConfiguration> configuration(bool managed, const std::optional<QString>& cloudAccessKey,
                                                         const MarketConfig& market, Lane lane);

    // The parsed base address when it can carry the cloud access key, else nothing.
    static std::optional<QUrl> cloudBaseURL(const QString& text);
};
