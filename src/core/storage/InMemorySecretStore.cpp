/*
 * Keeps secrets in a map keyed by service and account together, so one account name under two
 * services holds two secrets.
 */
#include "storage/InMemorySecretStore.h"

std::optional<QByteArray> InMemorySecretStore::read(const QString& service, const QString& account)
{
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

void InMemorySecretStore::write(const QString& service, const QString& account, const QByteArray& secret)
{
    // Replaces a secret already held.
    m_items[{service, account}] = secret;
}

void InMemorySecretStore::remove(const QString& service, const QString& account)
{
    // An absent pair is no error.
    m_items.erase({service, account});
}
