#pragma once

#include <optional>
#include <tuple>

#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>

#include "models/JsonCodec.h"

// Where Quillmere cloud lives and which model each managed lane uses, read from market.json. Only read,
// never written; every field falls back to its built-in value.
struct MarketConfig
{
    QString backendBaseUrl = QStringLiteral("https://cloud.quillmere.invalid/v1");
    QString managedMainModelID = QStringLiteral("gemini-3.5-flash-lite");
    QString managedLibrarianModelID = QStringLiteral("deepseek-ai/DeepSeek-V4-Flash");
    QString managedVisionModelID = QStringLiteral("gemini-3.5-flash-lite");
    QString appcastUrl = QStringLiteral("https://cloud.quillmere.invalid/quillmere/appcast.xml");
    QString downloadUrl = QStringLiteral("https://cloud.quillmere.invalid/quillmere/download");

    static constexpr auto jsonFields()
    {
        using Json::Missing;
        return std::make_tuple(
            Json::field("backendBaseUrl", &MarketConfig::backendBaseUrl, Missing::UseDefault),
            Json::field("managedMainModelID", &MarketConfig::managedMainModelID, Missing::UseDefault),
            Json::field("managedLibrarianModelID", &MarketConfig::managedLibrarianModelID, Missing::UseDefault),
            Json::field("managedVisionModelID", &MarketConfig::managedVisionModelID, Missing::UseDefault),
            Json::field("appcastUrl", &MarketConfig::appcastUrl, Missing::UseDefault),
            Json::field("downloadUrl", &MarketConfig::downloadUrl, Missing::UseDefault));
    }

    bool operator==(const MarketConfig&) const = default;

    // All built-in values; equal to a new MarketConfig.
    static MarketConfig placeholder();

    // The resource compiled into the application.
    static QString bundledResourcePath() { return QStringLiteral(":/config/market.json"); }

    // The first of: the file named by MARKET_CONFIG_PATH, "Config/market.json" below `workingDirectory`,
    // the bundled resource, the placeholder. A candidate that is missing is skipped silently; one that
    // does not decode is logged and skipped. Never fails.
    static MarketConfig load(const QProcessEnvironment& environment, const QString& workingDirectory,
                             const QString& bundleResource = bundledResourcePath());
    // As above, from the process's working directory.
    static MarketConfig load(const QProcessEnvironment& environment);

    // One file: nothing when it is missing or unreadable (silently) or undecodable (logged).
    static std::optional<MarketConfig> loadFile(const QString& path);
};
