#pragma once

// The benchmark memory behind a started coordinator on loopback, with the desktop services the settings window is
// built with.
#include <QDateTime>

#include <memory>

#include "coordinator/AppCoordinator.h"
#include "settings/MainWindowView.h"
#include "settings/MotionPreference.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsWindowState.h"
#include "settings/XdgAutostartLoginItem.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/ScriptedPanels.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "WellUsedFolder.h"
#include "util/Clock.h"

namespace BenchMemory {

struct SettingsFolder
{
    TempDir dir;
    TempDir config;
    FakeHttpServer server;
    FakeClock clock;
    std::unique_ptr<AppCoordinator> coordinator;

    // refreshed: one refresh done as well, so the state the pages read is there before the window first shows.
    explicit SettingsFolder(const QDateTime& t0, bool refreshed = false) : clock(t0)
    {
        writeWellUsedFolder(dir.path(), t0, true);
        AppCoordinatorOptions options = loopbackCoordinatorOptions(dir.path(), server.baseUrl().toString(), &clock);
        coordinator = std::make_unique<AppCoordinator>(options);
        QCoro::waitFor(coordinator->startUp());
        if (refreshed)
            QCoro::waitFor(coordinator->refresh(clock.now()));
    }

    // The settings window as the shell opens it: 780 by 580, shown and hydrated.
    std::unique_ptr<MainWindowView> openWindow() const
    {
        auto window = std::make_unique<MainWindowView>(coordinator.get(), environment());
        window->resize(780, 580);
        window->show();
        waitUntil([&] { return window->state()->hydrated(); }, 60000);
        return window;
    }

    SettingsEnvironment environment() const
    {
        SettingsEnvironment environment;
        environment.loginItems =
            std::make_shared<XdgAutostartLoginItem>(config.file("autostart"), QStringLiteral("/usr/bin/quillmere"));
        environment.motion = std::make_shared<FixedMotionPreference>(false);
        // No panel is opened; scripted ones keep any stray one off the screen.
        environment.panels = std::make_shared<ScriptedPanels>();
        return environment;
    }
};

} // namespace BenchMemory
