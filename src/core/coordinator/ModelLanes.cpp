/*
 * Turns settings and environment variables into a ready provider for one lane. The make functions
 * share one path: describe the lane from the environment, try the managed route, and only without
 * one resolve the environment route by checking model, key, address, key borrowing and transport
 * in that order. The first check that fails ends the lane, and callers then get a null provider.
 * The borrowed key query repeats the same steps without building a provider, so its answer matches
 * what a request would meet at that moment.
 */
#include "coordinator/ModelLanes.h"

#include <QUrl>

#include "llm/OpenAICompatibleProvider.h"
#include "net/HttpExchange.h"
#include "storage/MarketConfig.h"
#include "storage/SettingsStore.h"
#include "util/Log.h"

// The settings and market configuration are kept by reference and must outlive this object; each
// later call reads them afresh.
ModelLanes::ModelLanes(SettingsStore& settings, const MarketConfig& market, QNetworkAccessManager* network,
                       std::function<QProcessEnvironment()> environment, QString defaultBaseURL)
    : m_settings(settings), m_market(market), m_network(network), m_environment(std::move(environment)),
      m_defaultBaseURL(std::move(defaultBaseURL))
{
}

// An unset variable and one set to empty text both give nothing, so the value_or fallbacks of the
// callers cover both cases.
std::optional<QString> ModelLanes::variable(const QProcessEnvironment& environment, const QString& name)
{
    const QString value = environment.value(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString ModelLanes::defaultEndpointSource()
{
    return QStringLiteral("the default provider endpoint");
}

std::optional<LLMConfiguration> ModelLanes::managedConfiguration(ProviderRouting::Lane lane) const
{
    const auto key = m_settings.cloudAccessKey(m_environment());
    return ProviderRouting::configuration(true, key, m_market, lane);
}

std::shared_ptr<LLMProvider> ModelLanes::provider(const LLMConfiguration& configuration) const
{
    return std::make_shared<OpenAICompatibleProvider>(configuration, m_network, requestTimeout);
}

namespace {

const QString mainKeyVariable = QStringLiteral("MAIN_MODEL_API_KEY");

// Scheme, host and port: where a request goes, whatever its path.
QString origin(const QUrl& url)
{
    // An omitted port becomes the scheme's default, so an https address without a port equals the
    // same host with port 443. Host case is ignored, and other schemes without a port get -1.
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

// User name and password are removed along with the path, as this text ends up in the refusal
// reason and the log.
QString shownOrigin(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toDisplayString();
}

} // namespace

// The whole line is the key, so the same refusal is logged once per object, while one naming a
// different address is logged again.
void ModelLanes::logOnce(const QString& line) const
{
    // The lanes are asked for again at every request.
    if (m_refusalsLogged.contains(line))
        return;
    m_refusalsLogged.insert(line);
    Log::daror(line);
}

ModelLanes::EnvironmentLane ModelLanes::environmentLane(Kind kind, const QProcessEnvironment& environment) const
{
    switch (kind) {
    // There is no default model here: without MAIN_MODEL_ID the environment route of this lane
    // stays off. The vision lane follows the same rule with its own variable.
    case Kind::main: {
        const auto baseURL = variable(environment, QStringLiteral("MAIN_MODEL_BASE_URL"));
        return {ProviderRouting::Lane::main,
                QStringLiteral("main"),
                variable(environment, QStringLiteral("MAIN_MODEL_ID")),
                {mainKeyVariable},
                baseURL.value_or(m_defaultBaseURL),
                baseURL ? QStringLiteral("MAIN_MODEL_BASE_URL") : defaultEndpointSource(),
                variable(environment, QStringLiteral("MAIN_MODEL_PROVIDER"))
                    .value_or(SettingsStore::defaultProviderName())};
    }
    case Kind::vision: {
        const auto baseURL = variable(environment, QStringLiteral("VISION_MODEL_BASE_URL"));
        return {ProviderRouting::Lane::vision,
                QStringLiteral("vision"),
                variable(environment, QStringLiteral("VISION_MODEL_ID")),
                {QStringLiteral("VISION_MODEL_API_KEY"), mainKeyVariable},
                baseURL.value_or(m_defaultBaseURL),
                baseURL ? QStringLiteral("VISION_MODEL_BASE_URL") : defaultEndpointSource(),
                variable(environment, QStringLiteral("VISION_MODEL_PROVIDER"))
                    .value_or(SettingsStore::defaultProviderName())};
    }
    // This lane has no base URL variable and stays at the default endpoint. Once
    // MAIN_MODEL_BASE_URL points to another origin, it can no longer borrow the main key.
    case Kind::librarian:
        return {ProviderRouting::Lane::librarian,
                QStringLiteral("librarian"),
                variable(environment, QStringLiteral("LIBRARIAN_MODEL_ID")).value_or(defaultLibrarianModelID()),
                {QStringLiteral("LIBRARIAN_MODEL_API_KEY"), mainKeyVariable},
                m_defaultBaseURL,
                defaultEndpointSource(),
                SettingsStore::defaultProviderName()};
    case Kind::meme:
        break;
    }
    // The meme lane takes its model from the librarian's variable but looks for its own key first,
    // and carries its own provider name.
    return {ProviderRouting::Lane::librarian,
            QStringLiteral("meme"),
            variable(environment, QStringLiteral("LIBRARIAN_MODEL_ID")).value_or(defaultLibrarianModelID()),
            {QStringLiteral("MEME_MODEL_API_KEY"), mainKeyVariable},
            m_defaultBaseURL,
            defaultEndpointSource(),
            QStringLiteral("meme")};
}

ModelLanes::Resolution ModelLanes::resolve(const EnvironmentLane& lane, const QProcessEnvironment& environment) const
{
    if (!lane.modelID || lane.modelID->isEmpty())
        return {};
    std::optional<QString> key;
    QString keyVariable;
    // The order of the list decides: the lane's own key wins, and the main key is reached only
    // when that one is unset or empty.
    for (const QString& name : lane.keyVariables) {
        key = variable(environment, name);
        if (key) {
            keyVariable = name;
            break;
        }
    }
    if (!key)
        return {};
    const QUrl url(lane.baseURL, QUrl::StrictMode);
    // Both parts are needed. An address written as "localhost:8080/v1" parses with "localhost" as
    // its scheme and no host, so it is turned down here, without a log line.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    // True only for a borrowed key. The main lane lists the main variable first, so its own use of
    // that key never enters this branch.
    if (keyVariable == mainKeyVariable && lane.keyVariables.first() != mainKeyVariable) {
        // The main key was given for the main lane's endpoint; another lane may use it there and nowhere else.
        const EnvironmentLane main = environmentLane(Kind::main, environment);
        const QUrl mainURL(main.baseURL, QUrl::StrictMode);
        // An unusable main address matches nothing, so the key is then refused to other lanes even
        // if their own address is fine.
        const bool sameOrigin = mainURL.isValid() && !mainURL.host().isEmpty() && origin(mainURL) == origin(url);
        if (!sameOrigin) {
            BorrowedKeyRefusal refusal;
            refusal.variable = lane.keyVariables.first();
            // With VISION_MODEL_API_KEY unset and the vision address on another host than the main
            // one, the reason names both origins and the variable to set is VISION_MODEL_API_KEY.
            // If the main address cannot be parsed, the name of its source is shown instead.
            refusal.reason = QStringLiteral("%1 is sent only to %2, not to %3")
                                 .arg(mainKeyVariable, mainURL.isValid() ? shownOrigin(mainURL) : main.baseURLSource,
                                      shownOrigin(url));
            return {std::nullopt, refusal};
        }
    }
    // Applies to own and borrowed keys alike, and comes before the configuration is filled, so a
    // key barred from this address never reaches a provider.
    if (!HttpExchange::maySendSecret(url)) {
        // All three texts go in with one arg call, which keeps percent-encoded parts of the
        // address from being read as placeholders.
        logOnce(QStringLiteral("%1 model lane is off: its API key is sent only over https, or plain http to this "
                               "machine, and %2 is %3")
                    .arg(lane.name, lane.baseURLSource, url.toDisplayString(QUrl::RemoveUserInfo)));
        return {};
    }
    LLMConfiguration configuration;
    configuration.providerName = lane.providerName;
    configuration.baseURL = url;
    configuration.modelID = *lane.modelID;
    configuration.apiKey = *key;
    configuration.includeStreamUsage = true;
    configuration.useCloudAccessKeyHeader = false;
    configuration.completionsPath = QStringLiteral("chat/completions");
    return {configuration, std::nullopt};
}

std::shared_ptr<LLMProvider> ModelLanes::make(Kind kind) const
{
    const QProcessEnvironment environment = m_environment();
    // Built before the managed route is tried, because it also says which managed lane this kind
    // uses.
    const EnvironmentLane lane = environmentLane(kind, environment);
    if (auto managed = managedConfiguration(lane.managedLane))
        return provider(*managed);
    // Reached only without a managed configuration, so refusals about environment keys are not
    // logged while the managed route is in use.
    const Resolution resolved = resolve(lane, environment);
    if (resolved.borrowedKey)
        logOnce(QStringLiteral("%1 model lane is not configured: %2; set %3 for it")
                    .arg(lane.name, resolved.borrowedKey->reason, resolved.borrowedKey->variable));
    return resolved.configuration ? provider(*resolved.configuration) : nullptr;
}

std::optional<ModelLanes::BorrowedKeyRefusal> ModelLanes::borrowedKeyRefusal(Kind kind) const
{
    const QProcessEnvironment environment = m_environment();
    const EnvironmentLane lane = environmentLane(kind, environment);
    // On the managed route the environment keys play no part, so there is no refusal to report.
    if (managedConfiguration(lane.managedLane))
        return std::nullopt;
    return resolve(lane, environment).borrowedKey;
}

std::shared_ptr<LLMProvider> ModelLanes::makeMainProvider() const
{
    return make(Kind::main);
}

std::shared_ptr<LLMProvider> ModelLanes::makeVisionProvider() const
{
    return make(Kind::vision);
}

std::shared_ptr<LLMProvider> ModelLanes::makeLibrarianProvider() const
{
    return make(Kind::librarian);
}

std::shared_ptr<LLMProvider> ModelLanes::makeMemeProvider() const
{
    return make(Kind::meme);
}

// Being static and given its inputs, it can be asked without a ModelLanes object. A missing key,
// an empty key and a backend address that yields no cloud URL all end in nothing.
std::optional<NotesBackendConfig> ModelLanes::makeNotesBackendConfig(const SettingsStore& settings,
                                                                     const MarketConfig& market,
                                                                     const QProcessEnvironment& environment)
{
    const auto key = settings.cloudAccessKey(environment);
    if (!key || key->isEmpty())
        return std::nullopt;
    const auto url = ProviderRouting::cloudBaseURL(market.backendBaseUrl);
    if (!url)
        return std::nullopt;
    return NotesBackendConfig{*url, *key};
}

bool ModelLanes::notesBackendAvailable() const
{
    // Builds the configuration and discards it, so this answer follows the same rules as the one
    // used for the service.
    return makeNotesBackendConfig(m_settings, m_market, m_environment()).has_value();
}
