#pragma once

#include <QString>

#include "coordinator/AppCoordinator.h"

class Clock;

// Options for a coordinator over `directory` that reaches nothing but `baseUrl` (the loopback server): no market
// configuration, the main lane and the default provider on the server, secrets in memory, a manual scheduler and
// no bundled memes. Callers add what their test needs before constructing it; nothing is started.
AppCoordinatorOptions loopbackCoordinatorOptions(const QString& directory, const QString& baseUrl,
                                                 const Clock* clock = nullptr);
