#pragma once

#include <chrono>
#include <functional>
#include <memory>

class Clock;
class MotionPreference;
class OneShotScheduler;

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
    // "Open System Settings" on the permissions step; absent: the coordinator's permission provider.
    std::function<void()> openScreenCaptureSettings;

    // The same environment with every absent value filled in (the settings button needs the coordinator, so it is
    // filled by the view).
    SetupAssistantEnvironment completed() const;
};
