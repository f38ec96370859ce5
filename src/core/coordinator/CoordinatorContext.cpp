/*
 * Gives the collaborators the current time, the environment and the secrets, using the injected
 * clock and environment where they are set and the system's own otherwise.
 */
#include "coordinator/CoordinatorContext.h"

#include "net/HttpExchange.h"
#include "storage/SettingsStore.h"
#include "util/Clock.h"

QDateTime CoordinatorContext::now() const
{
    return clock ? clock->now() : QDateTime::currentDateTimeUtc();
}

QProcessEnvironment CoordinatorContext::currentEnvironment() const
{
    return environment ? environment() : QProcessEnvironment::systemEnvironment();
}

CoordinatorContext::Secrets CoordinatorContext::readSecrets() const
{
    Secrets secrets;
    // Without a settings store there is nowhere to read keys from, so the result stays empty and
    // withoutSecrets has nothing to remove.
    if (!settings)
        return secrets;
    const QProcessEnvironment environment = currentEnvironment();
    secrets.cloudKey = settings->cloudAccessKey(environment);
    secrets.mainKey = settings->mainAPIKey(environment);
    secrets.canvasToken = settings->canvasAPIToken(environment);
    // Lanes may share a key: the values A, A and B, with the rest unset, yield a list of A and B.
    for (const std::optional<QString>& secret :
         {secrets.cloudKey, secrets.mainKey, secrets.canvasToken, settings->librarianAPIKey(environment),
          settings->visionAPIKey(environment), settings->memeAPIKey(environment)}) {
        if (secret && !secret->isEmpty() && !secrets.all.contains(*secret))
            secrets.all.append(*secret);
    }
    return secrets;
}

QString CoordinatorContext::withoutSecrets(QString text) const
{
    return HttpExchange::withoutSecrets(std::move(text), HttpExchange::secretForms(readSecrets().all));
}
