#pragma once

#include <chrono>
#include <memory>

class Clock;
class MotionPreference;
class OneShotScheduler;
class SystemSettingsLauncher;

// What the setup assistant uses of the desktop and of time, injectable for tests. Absent values select the real
// ones.
struct SetupAssistantEnvironment
{
    static constexpr std::chrono::milliseconds defaultPermissionsRefreshInterval{1500};

    std::shared_ptr<const MotionPreference> motion;
    // Wall time of the mascot preview's frames.
    const Clock* animationClock = nullptr;
    // Waits between the permission step's refreshes; absent: QTimer.
    OneShotScheduler* scheduler = nullptr;
    std::chrono::milliseconds permissionsRefreshInterval = defaultPermissionsRefreshInterval;
    // Opens the desktop's own settings ("Open Desktop Settings" on the permissions step).
    std::shared_ptr<SystemSettingsLauncher> systemSettings;

    // The same environment with every absent value filled in.
    SetupAssistantEnvironment completed() const;
};
