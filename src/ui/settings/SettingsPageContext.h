#pragma once

class AppCoordinator;
class SettingsWindowState;
struct SettingsEnvironment;

// What a settings page is built with: the coordinator, the window's shared view state and the desktop services.
// All three outlive every page.
struct SettingsPageContext
{
    AppCoordinator* coordinator = nullptr;
    SettingsWindowState* state = nullptr;
    const SettingsEnvironment* environment = nullptr;
};
