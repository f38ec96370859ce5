#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "storage/SecretStore.h"

// The Secret Service from the "secrets" module (libsecret), loaded on the first write or removal, or on the first read
// once the session bus has a Secret Service running or able to start (from any thread). Where the module cannot be
// loaded it behaves as the store does without a Secret Service: reads give nothing and writes and removals do nothing.
class LazySecretStore : public SecretStore
{
public:
    // `module` names the module to load; tests name one that does not exist.
    explicit LazySecretStore(QString module = QStringLiteral("secrets"));

    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    void remove(const QString& service, const QString& account) override;

private:
    // Null where the module cannot be loaded.
    SecretStore* loaded();
    static bool serviceMayAnswer();

    const QString m_module;
    std::once_flag m_once;
    std::atomic<bool> m_tried{false};
    std::unique_ptr<SecretStore> m_loaded;
};
