#pragma once

#include <functional>

#include <QObject>

#include <QCoroTask>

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

// Runs a coordinator command to its end on its own: the coordinator outlives the settings window, so nothing touches
// the page that started it once the command is under way, except `then`, which runs after the command only while
// `context` still lives.
void runOnCoordinator(AppCoordinator* coordinator, std::function<QCoro::Task<void>(AppCoordinator*)> command,
                      const QObject* context = nullptr, std::function<void()> then = {});
