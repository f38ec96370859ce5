/*
 * Builds the request settings for a cloud lane, or returns nothing as soon as one condition fails.
 * configuration checks the switch and the key, picks model and path by lane, then has cloudBaseURL
 * vet the address before any field is filled, so callers never get a partly filled result.
 */
#include "storage/ProviderRouting.h"

#include "net/HttpExchange.h"

QString ProviderRouting::laneText(Lane lane)
{
    switch (lane) {
    case Lane::main:
        return QStringLiteral("main");
    case Lane::librarian:
        return QStringLiteral("librarian");
    case Lane::vision:
        return QStringLiteral("vision");
    }
    return {};
}

std::optional<QUrl> ProviderRouting::cloudBaseURL(const QString& text)
{
    // Strict parsing gives an empty, invalid URL for malformed text instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    // QUrl lower-cases the scheme, so the scheme is checked as written.
    const QString scheme = text.section(QLatin1Char(':'), 0, 0);
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (!HttpExchange::maySendSecret(url))
        return std::nullopt;
    return url;
}

std::optional<LLMConfiguration> ProviderRouting::configuration(bool managed,
                                                               const std::optional<QString>& cloudAccessKey,
                                                               const MarketConfig& market, Lane lane)
{
    if (!managed)
        return std::nullopt;
    if (!cloudAccessKey || cloudAccessKey->isEmpty())
        return std::nullopt;
    QString modelID;
    // The main and librarian lanes keep this path; vision replaces it below.
    QString completionsPath = QStringLiteral("chat/completions");
    switch (lane) {
    case Lane::main:
        modelID = market.managedMainModelID;
        break;
    case Lane::librarian:
        modelID = market.managedLibrarianModelID;
        break;
    case Lane::vision:
        modelID = market.managedVisionModelID;
        completionsPath = QStringLiteral("vision/completions");
        break;
    }
    // An empty id in the market configuration turns off just its own lane: with
    // managedVisionModelID empty, main can still be configured.
    if (modelID.isEmpty())
        return std::nullopt;
    const std::optional<QUrl> baseURL = cloudBaseURL(market.backendBaseUrl);
    if (!baseURL)
        return std::nullopt;

    LLMConfiguration config;
    config.providerName = QStringLiteral("tobbinbuddy-cloud");
    config.baseURL = *baseURL;
    config.modelID = modelID;
    config.apiKey = *cloudAccessKey;
    config.includeStreamUsage = true;
    config.useCloudAccessKeyHeader = true;
    config.completionsPath = completionsPath;
    config.lane = laneText(lane);
    return config;
}
