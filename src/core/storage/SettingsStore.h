#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

#include "models/AppSettings.h"
#include "models/LibrarianModelConfig.h"
#include "models/LiveExcludedApps.h"
#include "models/MainModelConfig.h"
#include "storage/JSONFileStore.h"
#include "storage/KeychainHelper.h"

// Owns the live settings and settings.json, and resolves what lives outside the record: model keys,
// endpoints and ids from the environment, and the two secrets from the keychain with an environment
// fallback. Environment values are never kept: every resolving call takes the environment of the moment.
// A variable counts only when present and non-empty; its value is used as it is.
class SettingsStore
{
public:
    // Without a directory nothing is ever written. Loading writes nothing either.
    explicit SettingsStore(const QString& directory = {}, KeychainHelper keychain = KeychainHelper::unavailable());

    AppSettings settings() const { return m_settings; }
    // The excluded applications, kept current with every update, for readers on other threads.
    std::shared_ptr<const LiveExcludedApps> liveExcludedApps() const { return m_liveExcludedApps; }

    // Applies the mutation to the live record and saves the whole record, even when nothing changed.
    // A failed save is logged and the change stays in memory.
    void update(const std::function<void(AppSettings&)>& mutation);

    bool isPaused(const QDateTime& at) const;

    std::optional<QString> mainAPIKey(const QProcessEnvironment& environment) const;
    std::optional<QString> librarianAPIKey(const QProcessEnvironment& environment) const;
    std::optional<QString> memeAPIKey(const QProcessEnvironment& environment) const;
    std::optional<QString> visionAPIKey(const QProcessEnvironment& environment) const;

    // The keychain's token when it reads as non-empty text, else CANVAS_API_TOKEN.
    std::optional<QString> canvasAPIToken(const QProcessEnvironment& environment) const;
    // Non-empty text is stored; nothing or empty text removes the item.
    void setCanvasAPIToken(const std::optional<QString>& token);
    // The keychain's key when it reads as non-empty text, else QUILLMERE_CLOUD_KEY.
    std::optional<QString> cloudAccessKey(const QProcessEnvironment& environment) const;
    void setCloudAccessKey(const std::optional<QString>& key);

    // CANVAS_BASE_URL replaces only the built-in address; an address the user set always wins.
    QString resolvedCanvasBaseURL(const QProcessEnvironment& environment) const;
    MainModelConfig resolvedMainModel(const QProcessEnvironment& environment) const;
    LibrarianModelConfig resolvedLibrarianModel(const QProcessEnvironment& environment) const;
    // The librarian's configuration: the meme lane has only a key variable of its own.
    LibrarianModelConfig resolvedMemeModel(const QProcessEnvironment& environment) const;
    // Nothing unless VISION_MODEL_ID is set.
    std::optional<MainModelConfig> resolvedVisionModel(const QProcessEnvironment& environment) const;

    static QString defaultProviderName() { return QStringLiteral("deepinfra"); }
    static QString defaultProviderBaseURL() { return QStringLiteral("https://api.deepinfra.com/v1/openai"); }
    static QString cloudAccessKeyVariable() { return QStringLiteral("QUILLMERE_CLOUD_KEY"); }

private:
    std::optional<QString> secret(const QString& account, const QString& variable,
                                  const QProcessEnvironment& environment) const;
    void setSecret(const QString& account, const std::optional<QString>& value);

    void publishExcludedApps();

    AppSettings m_settings;
    std::shared_ptr<LiveExcludedApps> m_liveExcludedApps = std::make_shared<LiveExcludedApps>();
    std::unique_ptr<JSONFileStore> m_file;
    KeychainHelper m_keychain;
};
