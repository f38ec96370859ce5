#include "coordinator/ModelLanes.h"

#include <QUrl>

#include "llm/OpenAICompatibleProvider.h"
#include "net/HttpExchange.h"
#include "storage/MarketConfig.h"
#include "storage/SettingsStore.h"
#include "util/Log.h"

ModelLanes::ModelLanes(SettingsStore& settings, const MarketConfig& market, QNetworkAccessManager* network,
                       std::function<QProcessEnvironment()> environment, QString defaultBaseURL)
    : m_settings(settings), m_market(market), m_network(network), m_environment(std::move(environment)),
      m_defaultBaseURL(std::move(defaultBaseURL))
{
}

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

std::shared_ptr<LLMProvider> ModelLanes::make(const EnvironmentLane& lane) const
{
    if (auto managed = managedConfiguration(lane.managedLane))
        return provider(*managed);
    if (!lane.modelID || lane.modelID->isEmpty())
        return nullptr;
    const QProcessEnvironment environment = m_environment();
    std::optional<QString> key;
    for (const QString& name : lane.keyVariables) {
        key = variable(environment, name);
        if (key)
            break;
    }
    if (!key)
        return nullptr;
    const QUrl url(lane.baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return nullptr;
    if (!HttpExchange::maySendSecret(url)) {
        // Said once per lane and address: the lane is asked for again at every request.
        const QString refusal = QStringLiteral("%1 model lane is off: its API key is sent only over https, or plain "
                                               "http to this machine, and %2 is %3")
                                    .arg(lane.name, lane.baseURLSource, url.toDisplayString(QUrl::RemoveUserInfo));
        if (!m_refusalsLogged.contains(refusal)) {
            m_refusalsLogged.insert(refusal);
            Log::daror(refusal);
        }
        return nullptr;
    }
    LLMConfiguration configuration;
    configuration.providerName = lane.providerName;
    configuration.baseURL = url;
    configuration.modelID = *lane.modelID;
    configuration.apiKey = *key;
    configuration.includeStreamUsage = true;
    configuration.useCloudAccessKeyHeader = false;
    configuration.completionsPath = QStringLiteral("chat/completions");
    return provider(configuration);
}

std::shared_ptr<LLMProvider> ModelLanes::makeMainProvider() const
{
    const QProcessEnvironment environment = m_environment();
    const auto baseURL = variable(environment, QStringLiteral("MAIN_MODEL_BASE_URL"));
    return make(
        {ProviderRouting::Lane::main,
         QStringLiteral("main"),
         variable(environment, QStringLiteral("MAIN_MODEL_ID")),
         {QStringLiteral("MAIN_MODEL_API_KEY")},
         baseURL.value_or(m_defaultBaseURL),
         baseURL ? QStringLiteral("MAIN_MODEL_BASE_URL") : defaultEndpointSource(),
         variable(environment, QStringLiteral("MAIN_MODEL_PROVIDER")).value_or(SettingsStore::defaultProviderName())});
}

std::shared_ptr<LLMProvider> ModelLanes::makeVisionProvider() const
{
    const QProcessEnvironment environment = m_environment();
    const auto baseURL = variable(environment, QStringLiteral("VISION_MODEL_BASE_URL"));
    return make({ProviderRouting::Lane::vision,
                 QStringLiteral("vision"),
                 variable(environment, QStringLiteral("VISION_MODEL_ID")),
                 {QStringLiteral("VISION_MODEL_API_KEY"), QStringLiteral("MAIN_MODEL_API_KEY")},
                 baseURL.value_or(m_defaultBaseURL),
                 baseURL ? QStringLiteral("VISION_MODEL_BASE_URL") : defaultEndpointSource(),
                 variable(environment, QStringLiteral("VISION_MODEL_PROVIDER"))
                     .value_or(SettingsStore::defaultProviderName())});
}

std::shared_ptr<LLMProvider> ModelLanes::makeLibrarianProvider() const
{
    const QProcessEnvironment environment = m_environment();
    return make({ProviderRouting::Lane::librarian,
                 QStringLiteral("librarian"),
                 variable(environment, QStringLiteral("LIBRARIAN_MODEL_ID")).value_or(defaultLibrarianModelID()),
                 {QStringLiteral("LIBRARIAN_MODEL_API_KEY"), QStringLiteral("MAIN_MODEL_API_KEY")},
                 m_defaultBaseURL,
                 defaultEndpointSource(),
                 SettingsStore::defaultProviderName()});
}

std::shared_ptr<LLMProvider> ModelLanes::makeMemeProvider() const
{
    const QProcessEnvironment environment = m_environment();
    return make({ProviderRouting::Lane::librarian,
                 QStringLiteral("meme"),
                 variable(environment, QStringLiteral("LIBRARIAN_MODEL_ID")).value_or(defaultLibrarianModelID()),
                 {QStringLiteral("MEME_MODEL_API_KEY"), QStringLiteral("MAIN_MODEL_API_KEY")},
                 m_defaultBaseURL,
                 defaultEndpointSource(),
                 QStringLiteral("meme")});
}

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
    return makeNotesBackendConfig(m_settings, m_market, m_environment()).has_value();
}
