#pragma once

#include <map>
#include <utility>

#include "storage/SecretStore.h"

// Secrets held in memory only; for tests and for runs that must not touch the user's keyring.
class InMemorySecretStore : public SecretStore
{
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    void remove(const QString& service, const QString& account) override;

    int itemCount() const { return int(m_items.size()); }

private:
    std::map<std::pair<QString, QString>, QByteArray> m_items;
};
