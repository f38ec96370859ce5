#pragma once

#include <QString>
#include <functional>
#include <memory>

class Clock;
class FilePanels;
class LoginItemService;
class MotionPreference;
class SystemSettingsLauncher;

// What the settings screens use of the desktop, injectable for tests. Absent values select the real ones.
struct SettingsEnvironment
{
    std::shared_ptr<LoginItemService> loginItems;
    std::shared_ptr<const MotionPreference> motion;
    // Wall time of the mascot preview's frames.
    const Clock* animationClock = nullptr;
    // Opens a folder in the file manager; false when it could not be opened.
    std::function<bool(const QString& path)> openFolder;
    // Opens the desktop's own settings at a topic.
    std::shared_ptr<SystemSettingsLauncher> systemSettings;
    // Open and save panels.
    std::shared_ptr<FilePanels> panels;

    // The same environment with every absent value filled in.
    SettingsEnvironment completed() const;
};
