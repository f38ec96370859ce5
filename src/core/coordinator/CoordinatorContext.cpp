#include "coordinator/CoordinatorContext.h"

#include "util/Clock.h"

QDateTime CoordinatorContext::now() const
{
    return clock ? clock->now() : QDateTime::currentDateTimeUtc();
}

QProcessEnvironment CoordinatorContext::currentEnvironment() const
{
    return environment ? environment() : QProcessEnvironment::systemEnvironment();
}
