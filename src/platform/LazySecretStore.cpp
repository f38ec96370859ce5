#include "platform/LazySecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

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
        m_tried = true;
    });
    return m_loaded.get();
}

bool LazySecretStore::serviceMayAnswer()
{
    // Asked over the bus connection the application already has: where nothing can answer, a read would give nothing,
    // and a desktop without a keyring need not map libsecret and GIO to learn that.
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon)
        return false;
    const QDBusReply<bool> running = daemon->isServiceRegistered(name);
    if (running.isValid() && running.value())
        return true;
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    // A bus that cannot tell is taken at its word that a service may answer.
    return !running.isValid() || !startable.isValid() || startable.value().contains(name);
}

std::optional<QByteArray> LazySecretStore::read(const QString& service, const QString& account)
{
    if (!m_tried && !serviceMayAnswer())
        return std::nullopt;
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
