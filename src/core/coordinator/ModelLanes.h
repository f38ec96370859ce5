#pragma once

#include <QProcessEnvironment>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

#include "llm/LLMConfiguration.h"
#include "meetings/NotesBackendConfig.h"
#include "storage/ProviderRouting.h"

class LLMProvider;
class QNetworkAccessManager;
class SettingsStore;
struct MarketConfig;

// Builds each model lane's provider on demand: the managed cloud route when a cloud access key and the service
// configuration allow it, else the environment route, else nothing. Nothing is cached, so a key stored while the
// app runs moves the lanes at the next request. An environment lane whose address may not carry its key (not
// https, nor plain http to this machine) is off, and the log says why. A key goes only to the origin it was given
// for: another lane borrows the main lane's key only at the main lane's origin (scheme, host and port), else it is
// not configured until its own key variable is set, and the log says so once.
class ModelLanes
{
public:
    static constexpr double requestTimeout = 120;

    // The four lanes; the meme lane rides the librarian lane on the managed route.
    enum class Kind
    {
        main,
        vision,
        librarian,
        meme
    };

    // A lane that would borrow the main API key for another origin, so it is not configured.
    struct BorrowedKeyRefusal
    {
        // The lane's own key variable, the one to set.
        QString variable;
        // Why, naming both origins.
        QString reason;
    };
    static QString defaultLibrarianModelID() { return QStringLiteral("deepseek-ai/DeepSeek-V4-Flash"); }

    // defaultBaseURL: the outside provider's endpoint that lanes without a base URL of their own use (tests point it
    // at a local server).
    ModelLanes(SettingsStore& settings, const MarketConfig& market, QNetworkAccessManager* network,
               std::function<QProcessEnvironment()> environment, QString defaultBaseURL);

    std::optional<LLMConfiguration> managedConfiguration(ProviderRouting::Lane lane) const;
    std::shared_ptr<LLMProvider> makeMainProvider() const;
    std::shared_ptr<LLMProvider> makeVisionProvider() const;
    std::shared_ptr<LLMProvider> makeLibrarianProvider() const;
    std::shared_ptr<LLMProvider> makeMemeProvider() const;
    // Set while the lane takes the environment route and is off only because the main API key is kept to the main
    // lane's origin.
    std::optional<BorrowedKeyRefusal> borrowedKeyRefusal(Kind kind) const;
    // The meeting notes service: a cloud access key and a usable backend address, else nothing.
    static std::optional<NotesBackendConfig> makeNotesBackendConfig(const SettingsStore& settings,
                                                                    const MarketConfig& market,
                                                                    const QProcessEnvironment& environment);
    bool notesBackendAvailable() const;

private:
    struct EnvironmentLane
    {
        ProviderRouting::Lane managedLane;
        // For the log line of a refused lane.
        QString name;
        std::optional<QString> modelID;
        // The lane's own first; the main key last for lanes that may borrow it.
        QStringList keyVariables;
        QString baseURL;
        // Where baseURL came from: its variable, or the default endpoint.
        QString baseURLSource;
        QString providerName;
    };
    // The environment route of a lane, or why there is none.
    struct Resolution
    {
        std::optional<LLMConfiguration> configuration;
        std::optional<BorrowedKeyRefusal> borrowedKey;
    };
    static QString defaultEndpointSource();
    EnvironmentLane environmentLane(Kind kind, const QProcessEnvironment& environment) const;
    Resolution resolve(const EnvironmentLane& lane, const QProcessEnvironment& environment) const;
    std::shared_ptr<LLMProvider> make(Kind kind) const;
    void logOnce(const QString& line) const;
    std::shared_ptr<LLMProvider> provider(const LLMConfiguration& configuration) const;
    static std::optional<QString> variable(const QProcessEnvironment& environment, const QString& name);

    SettingsStore& m_settings;
    const MarketConfig& m_market;
    QNetworkAccessManager* m_network;
    std::function<QProcessEnvironment()> m_environment;
    QString m_defaultBaseURL;
    mutable QSet<QString> m_refusalsLogged;
};
