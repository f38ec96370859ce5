/*
 * Fills the gaps in a set of desktop services with the real implementations, leaving supplied ones
 * in place.
 */
#include "settings/SettingsEnvironment.h"

#include "blocks/FilePanels.h"
#include "blocks/FolderOpener.h"
#include "settings/MotionPreference.h"
#include "settings/SystemSettingsLauncher.h"
#include "settings/XdgAutostartLoginItem.h"
#include "util/Clock.h"

// Works on a copy, so the original keeps its gaps; services that were already set are shared
// between the two through their pointers.
SettingsEnvironment SettingsEnvironment::completed() const
{
    SettingsEnvironment environment = *this;
    if (!environment.loginItems)
        environment.loginItems = std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::forCurrentUser());
    if (!environment.motion)
        environment.motion = std::make_shared<SystemMotionPreference>();
    // The clock is a plain pointer that the environment does not own, so an injected clock has to
    // outlive its users.
    if (!environment.animationClock)
        environment.animationClock = &Clock::system();
    if (!environment.openFolder)
        environment.openFolder = [](const QString& path) { return FolderOpener::open(path); };
    if (!environment.systemSettings)
        environment.systemSettings = DesktopSystemSettingsLauncher::forThisSession();
    if (!environment.panels)
        environment.panels = std::make_shared<DialogFilePanels>();
    return environment;
}
