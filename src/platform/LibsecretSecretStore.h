#pragma once

#include "storage/SecretStore.h"

// The desktop's Secret Service through libsecret's synchronous calls. Items carry the attributes
// "service" and "account". Where no Secret Service answers (no session bus, headless runs), reads give
// nothing and writes do nothing; there is no plaintext fallback.
class LibsecretSecretStore : public SecretStore
{
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    void remove(const QString& service, const QString& account) override;
};
