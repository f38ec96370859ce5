#pragma once

#include "coordinator/AppCoordinator.h"

// The one place the program constructs this machine's platform services: X11 for the frontmost window, idle time and
// screenshots, the Secret Service for secrets, X11 with PulseAudio and FFmpeg for meetings, iCalendar folders for the
// calendar and libzip for meme packs. The heavy ones (meetings, calendar, packs, secrets) are modules loaded on first
// use.
namespace PlatformFactory {

// Fills every platform service `options` does not already hold.
void fill(AppCoordinatorOptions& options);

} // namespace PlatformFactory
