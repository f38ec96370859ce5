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

QStringList CoordinatorContext::secrets() const
{
    QStringList all;
    if (!settings)
        return all;
    const QProcessEnvironment environment = currentEnvironment();
    for (const std::optional<QString>& secret :
         {settings->cloudAccessKey(environment), settings->mainAPIKey(environment),
          settings->canvasAPIToken(environment), settings->librarianAPIKey(environment),
          settings->visionAPIKey(environment), settings->memeAPIKey(environment)}) {
        if (secret && !secret->isEmpty() && !all.contains(*secret))
            all.append(*secret);
    }
    return all;
}

QString CoordinatorContext::withoutSecrets(QString text) const
{
    return HttpExchange::withoutSecrets(std::move(text), HttpExchange::secretForms(secrets()));
}
