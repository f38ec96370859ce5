/*
 * Passes secrets between QString and a shared SecretStore as UTF-8 bytes, each operation first
 * checking the process-wide flag and the store pointer, which is null in a helper from
 * unavailable().
 */
#include "storage/KeychainHelper.h"

#include <atomic>

#include <QStringDecoder>

namespace {

std::atomic<bool> g_disabled{false};

} // namespace

KeychainHelper KeychainHelper::unavailable()
{
    return KeychainHelper(nullptr);
}

KeychainHelper::KeychainHelper(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

std::optional<QString> KeychainHelper::read(const QString& account) const
{
    if (isDisabled() || !m_store)
        return std::nullopt;
    const std::optional<QByteArray> bytes = m_store->read(serviceName(), account);
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of leftover state, and
    // ConvertInitialBom keeps a leading byte order mark in the text instead of dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    // The conversion to QString above runs the decode, so this check must follow it.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void KeychainHelper::write(const QString& account, const QString& value) const
{
    if (isDisabled() || !m_store)
        return;
    m_store->write(serviceName(), account, value.toUtf8());
}

void KeychainHelper::remove(const QString& account) const
{
    if (isDisabled() || !m_store)
        return;
    m_store->remove(serviceName(), account);
}

bool KeychainHelper::isDisabled()
{
    return g_disabled.load();
}

void KeychainHelper::setDisabled(bool disabled)
{
    g_disabled.store(disabled);
}
