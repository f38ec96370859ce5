#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "storage/SecretStore.h"

// The one way to the system's two secrets (the Canvas access token and the cloud access key): read,
// write and remove one item per account of the service "app.tobbinbuddy". Secrets are UTF-8 text and
// never reach a data file or a log line. Failures are silent; callers see only an absent value.
class KeychainHelper
{
public:
    static QString serviceName() { return QStringLiteral("app.tobbinbuddy"); }
    static QString canvasAPITokenAccount() { return QStringLiteral("canvas-api-token"); }
    static QString cloudAccessKeyAccount() { return QStringLiteral("cloud-access-key"); }

    // Without a secret store: reads give nothing, writes and removals do nothing.
    static KeychainHelper unavailable();
    explicit KeychainHelper(std::shared_ptr<SecretStore> store);

    // Nothing when absent, unreadable or not valid UTF-8.
    std::optional<QString> read(const QString& account) const;
    // Creates the item or replaces its secret.
    void write(const QString& account, const QString& value) const;
    // An absent item is fine.
    void remove(const QString& account) const;

    // Process-wide switch: while set, reads give nothing and writes and removals do nothing.
    static bool isDisabled();
    static void setDisabled(bool disabled);

private:
    std::shared_ptr<SecretStore> m_store;
};
