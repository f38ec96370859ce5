/*
 * Builds coordinator options whose model addresses both derive from one base URL and whose secrets
 * and polling stay in the process.
 */
#include "support/LoopbackCoordinator.h"

#include <QDir>
#include <QProcessEnvironment>

#include "coordinator/ManualPollScheduler.h"
#include "storage/InMemorySecretStore.h"

AppCoordinatorOptions loopbackCoordinatorOptions(const QString& directory, const QString& baseUrl, const Clock* clock)
{
    // Starts empty rather than from the system environment, so variables set on the developer's
    // machine do not reach the coordinator through it.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("MARKET_CONFIG_PATH"),
                       QDir(directory).filePath(QStringLiteral("no-market.json")));
    // This address goes in as given, while the default provider's gets /v1 appended.
    environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), baseUrl);
    AppCoordinatorOptions options;
    options.directory = directory;
    options.clock = clock;
    options.scheduler = std::make_shared<ManualPollScheduler>();
    options.environment = environment;
    options.secretStore = std::make_shared<InMemorySecretStore>();
    options.defaultProviderBaseURL = baseUrl + QStringLiteral("/v1");
    options.bundledMemesDirectory = std::optional<QString>();
    return options;
}
