/*
 * Keeps one settings record in memory and answers questions about it, mixing in environment
 * variables and keychain secrets at the moment of the call. Construction loads the stored record
 * when there is one, puts back missing default exclusions and publishes the exclusion set. After
 * that, changes to the record go through update, which mutates it, republishes the set and then
 * queues the save. The resolving methods change nothing, and model keys never pass through the
 * record or the keychain.
 */
#include "storage/SettingsStore.h"

#include <QDir>

#include "util/Log.h"

namespace {

// Used for the vision model as well as the main one, so a change here moves both limits.
const int kMainMaxOutputTokens = 1024;
const int kLibrarianMaxOutputTokens = 1200;
const double kLibrarianTemperature = 0.2;
const char* const kLibrarianModelID = "deepseek-ai/DeepSeek-V4-Flash";

// The first of the variables that is set and non-empty.
std::optional<QString> firstSet(const QProcessEnvironment& environment, std::initializer_list<const char*> names)
{
    // The order of the names is the order of preference: librarianAPIKey lists its own variable
    // first and the main key last, so the main key serves only when its own is unset or empty.
    for (const char* name : names) {
        const QString value = environment.value(QLatin1String(name));
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

QString valueOr(const QProcessEnvironment& environment, const char* name, const QString& fallback)
{
    return firstSet(environment, {name}).value_or(fallback);
}

} // namespace

SettingsStore::SettingsStore(const QString& directory, KeychainHelper keychain) : m_keychain(std::move(keychain))
{
    // The default record stays in place when there is no directory or the load gives nothing.
    if (!directory.isEmpty()) {
        m_file = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("settings.json")));
        if (auto loaded = m_file->load<AppSettings>())
            m_settings = *loaded;
    }
    // Password managers stay excluded even when a stored list lost them; the file learns of it at the
    // next update.
    for (const QString& id : AppSettings::defaultExcludedBundleIDs()) {
        if (!m_settings.excludedBundleIDs.contains(id))
            m_settings.excludedBundleIDs.append(id);
    }
    // Published here too, so a reader has the exclusions before the first update.
    publishExcludedApps();
}

void SettingsStore::update(const std::function<void(AppSettings&)>& mutation)
{
    mutation(m_settings);
    // Comes before the test for a file, so readers see the change even in a store that never
    // writes.
    publishExcludedApps();
    if (!m_file)
        return;
    m_file->saveInBackground(m_settings, QStringLiteral("settings"));
}

void SettingsStore::publishExcludedApps()
{
    // The same shared object gets the new set, so pointers already handed out by liveExcludedApps
    // see it without being fetched again.
    const QStringList& ids = m_settings.excludedBundleIDs;
    m_liveExcludedApps->set(QSet<QString>(ids.begin(), ids.end()));
}

bool SettingsStore::isPaused(const QDateTime& at) const
{
    if (m_settings.pausedIndefinitely)
        return true;
    // The end is exclusive: with a pause until 15:00, 14:59 is paused and 15:00 is not. A pause
    // that has run out needs no clearing.
    return m_settings.pausedUntil && *m_settings.pausedUntil > at;
}

std::optional<QString> SettingsStore::mainAPIKey(const QProcessEnvironment& environment) const
{
    return firstSet(environment, {"MAIN_MODEL_API_KEY"});
}

std::optional<QString> SettingsStore::librarianAPIKey(const QProcessEnvironment& environment) const
{
    return firstSet(environment, {"LIBRARIAN_MODEL_API_KEY", "MAIN_MODEL_API_KEY"});
}

std::optional<QString> SettingsStore::memeAPIKey(const QProcessEnvironment& environment) const
{
    return firstSet(environment, {"MEME_MODEL_API_KEY", "MAIN_MODEL_API_KEY"});
}

std::optional<QString> SettingsStore::visionAPIKey(const QProcessEnvironment& environment) const
{
    return firstSet(environment, {"VISION_MODEL_API_KEY", "MAIN_MODEL_API_KEY"});
}

std::optional<QString> SettingsStore::canvasAPIToken(const QProcessEnvironment& environment) const
{
    return secret(KeychainHelper::canvasAPITokenAccount(), QStringLiteral("CANVAS_API_TOKEN"), environment);
}

void SettingsStore::setCanvasAPIToken(const std::optional<QString>& token)
{
    setSecret(KeychainHelper::canvasAPITokenAccount(), token);
}

std::optional<QString> SettingsStore::cloudAccessKey(const QProcessEnvironment& environment) const
{
    return secret(KeychainHelper::cloudAccessKeyAccount(), cloudAccessKeyVariable(), environment);
}

void SettingsStore::setCloudAccessKey(const std::optional<QString>& key)
{
    setSecret(KeychainHelper::cloudAccessKeyAccount(), key);
}

QString SettingsStore::resolvedCanvasBaseURL(const QProcessEnvironment& environment) const
{
    // A saved address equal to the built-in one counts as built-in here, so the variable replaces
    // it.
    const QString variable = environment.value(QStringLiteral("CANVAS_BASE_URL"));
    if (!variable.isEmpty() && m_settings.canvasBaseURL == AppSettings::defaultCanvasBaseURL())
        return variable;
    return m_settings.canvasBaseURL;
}

MainModelConfig SettingsStore::resolvedMainModel(const QProcessEnvironment& environment) const
{
    MainModelConfig config;
    config.provider = valueOr(environment, "MAIN_MODEL_PROVIDER", defaultProviderName());
    config.baseURL = valueOr(environment, "MAIN_MODEL_BASE_URL", defaultProviderBaseURL());
    // Without MAIN_MODEL_ID the model ID is empty; a configuration is still returned, unlike
    // resolvedVisionModel.
    config.modelID = valueOr(environment, "MAIN_MODEL_ID", QString());
    config.maxOutputTokens = kMainMaxOutputTokens;
    return config;
}

LibrarianModelConfig SettingsStore::resolvedLibrarianModel(const QProcessEnvironment& environment) const
{
    LibrarianModelConfig config;
    // Reads no variable for the address: MAIN_MODEL_BASE_URL moves the main model and leaves this
    // one where it is.
    config.baseURL = defaultProviderBaseURL();
    config.modelID = valueOr(environment, "LIBRARIAN_MODEL_ID", QLatin1String(kLibrarianModelID));
    config.temperature = kLibrarianTemperature;
    config.maxOutputTokens = kLibrarianMaxOutputTokens;
    return config;
}

LibrarianModelConfig SettingsStore::resolvedMemeModel(const QProcessEnvironment& environment) const
{
    return resolvedLibrarianModel(environment);
}

std::optional<MainModelConfig> SettingsStore::resolvedVisionModel(const QProcessEnvironment& environment) const
{
    const std::optional<QString> modelID = firstSet(environment, {"VISION_MODEL_ID"});
    if (!modelID)
        return std::nullopt;
    // Provider and address fall back to the built-in defaults, not to what the MAIN_MODEL
    // variables say.
    MainModelConfig config;
    config.provider = valueOr(environment, "VISION_MODEL_PROVIDER", defaultProviderName());
    config.baseURL = valueOr(environment, "VISION_MODEL_BASE_URL", defaultProviderBaseURL());
    config.modelID = *modelID;
    config.maxOutputTokens = kMainMaxOutputTokens;
    return config;
}

std::optional<QString> SettingsStore::secret(const QString& account, const QString& variable,
                                             const QProcessEnvironment& environment) const
{
    // An empty stored secret counts as absent, so it cannot hide a value from the environment.
    if (std::optional<QString> stored = m_keychain.read(account); stored && !stored->isEmpty())
        return stored;
    const QString fromEnvironment = environment.value(variable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return std::nullopt;
}

void SettingsStore::setSecret(const QString& account, const std::optional<QString>& value)
{
    // An empty secret is never stored: it removes the item.
    if (value && !value->isEmpty())
        m_keychain.write(account, *value);
    else
        m_keychain.remove(account);
}
