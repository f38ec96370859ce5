#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// A platform store of secrets: one secret per (service, account). Failures are silent by contract:
// a read that fails gives nothing, a failed write or removal is noticed only by the next read.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    virtual std::optional<QByteArray> read(const QString& service, const QString& account) = 0;
    // Creates the item or replaces its secret in place.
    virtual void write(const QString& service, const QString& account, const QByteArray& secret) = 0;
    // An absent item is not an error.
    virtual void remove(const QString& service, const QString& account) = 0;
};
