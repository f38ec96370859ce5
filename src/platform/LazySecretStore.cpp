#include "platform/LazySecretStore.h"

#include "platform/ModuleEntries.h"
#include "platform/PlatformModule.h"

LazySecretStore::LazySecretStore(QString module) : m_module(std::move(module)) {}

SecretStore* LazySecretStore::loaded()
{
    // Tried once: a missing module is logged once, not on every read.
    std::call_once(m_once, [this] {
        auto create = reinterpret_cast<decltype(&quillmere_create_secret_store)>(
            PlatformModule::resolve(m_module, "quillmere_create_secret_store"));
        if (create)
            m_loaded.reset(create());
    });
    return m_loaded.get();
}

std::optional<QByteArray> LazySecretStore::read(const QString& service, const QString& account)
{
    SecretStore* store = loaded();
    return store ? store->read(service, account) : std::nullopt;
}

void LazySecretStore::write(const QString& service, const QString& account, const QByteArray& secret)
{
    if (SecretStore* store = loaded())
        store->write(service, account, secret);
}

void LazySecretStore::remove(const QString& service, const QString& account)
{
    if (SecretStore* store = loaded())
        store->remove(service, account);
}
