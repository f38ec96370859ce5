/*
 * Fills the unset members of an environment with the real ones, working on a copy so that the
 * caller's own stays as it was; members already set, such as a test's scheduler, are kept.
 */
#include "setup/SetupAssistantEnvironment.h"

#include "coordinator/OneShotScheduler.h"
#include "settings/MotionPreference.h"
#include "settings/SystemSettingsLauncher.h"
#include "util/Clock.h"

SetupAssistantEnvironment SetupAssistantEnvironment::completed() const
{
    SetupAssistantEnvironment environment = *this;
    if (!environment.motion)
        environment.motion = std::make_shared<SystemMotionPreference>();
    if (!environment.animationClock)
        environment.animationClock = &Clock::system();
    if (!environment.scheduler)
        environment.scheduler = &OneShotScheduler::system();
    if (!environment.systemSettings)
        environment.systemSettings = DesktopSystemSettingsLauncher::forThisSession();
    return environment;
}
