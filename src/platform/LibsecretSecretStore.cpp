#include "platform/LibsecretSecretStore.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* schema()
{
    static const SecretSchema s = [] {
        SecretSchema built{};
        built.name = "app.tobbinbuddy.Secret";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &s;
}

// Errors are dropped on purpose: a failed call shows up as an absent secret on the next read, and the
// messages could carry details of the item.
void dropError(GError* error)
{
    if (error)
        g_error_free(error);
}

} // namespace

std::optional<QByteArray> LibsecretSecretStore::read(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
    dropError(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::optional<QByteArray> result;
    if (data)
        result = QByteArray(data, qsizetype(length));
    secret_value_unref(value);
    return result;
}

void LibsecretSecretStore::write(const QString& service, const QString& account, const QByteArray& secret)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    // The Secret Service insists on a label; it names the item, never its secret.
    const QByteArray label = s + ": " + a;
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item, so there is one item per pair.
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error,
                                      "service", s.constData(), "account", a.constData(), nullptr);
    dropError(error);
    secret_value_unref(value);
}

void LibsecretSecretStore::remove(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(), "account", a.constData(), nullptr);
    dropError(error);
}
