#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>

#include "coordinator/AppCoordinator.h"
#include "settings/LoginItemService.h"
#include "settings/MainWindowView.h"
#include "settings/MotionPreference.h"
#include "settings/SettingsSymbolView.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowState.h"
#include "settings/SystemSettingsLauncher.h"
#include "storage/SettingsStore.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/ScriptedPanels.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Clock.h"

// The symbol drawn in black on 32×32 pixels; a name without a drawing gives the same image as "no.such.symbol".
inline QImage drawnSymbol(const QString& symbol)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SettingsSymbolView::paint(painter, symbol, QRectF(0, 0, 32, 32), Qt::black);
    return image;
}

// Login items held in memory; a failure can be scripted.
class FakeLoginItems : public LoginItemService
{
public:
    Status current = Status::notRegistered;
    std::optional<std::string> failure;
    Status status() const override { return current; }
    void registerItem() override
    {
        if (failure)
            throw LoginItemError(*failure);
        current = Status::enabled;
    }
    void unregisterItem() override
    {
        if (failure)
            throw LoginItemError(*failure);
        current = Status::notRegistered;
    }
};

// Starts nothing: records each topic asked for and answers with `line` (empty: the settings were opened).
class ScriptedSystemSettings : public SystemSettingsLauncher
{
public:
    QList<SystemSettingsTopic> opened;
    QString line;
    QString open(SystemSettingsTopic topic) override
    {
        opened.append(topic);
        return line;
    }
};

// A coordinator over a fresh data folder (settings.json written first when given) and the settings window over it;
// every endpoint is the local fake server, nothing is started, the preview's clock is fixed and motion reduced.
class SettingsFixture : public ::testing::Test
{
protected:
    void makeCoordinator(const QByteArray& settingsJson = {})
    {
        if (!settingsJson.isEmpty())
            data.write(QStringLiteral("settings.json"), settingsJson);
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
        coordinator = std::make_unique<AppCoordinator>(options);
    }

    // The window as the shell shows it, hydrated.
    MainWindowView* openWindow(const QByteArray& settingsJson = {})
    {
        if (!coordinator)
            makeCoordinator(settingsJson);
        SettingsEnvironment environment;
        environment.loginItems = loginItems;
        environment.motion = std::make_shared<FixedMotionPreference>(true);
        environment.animationClock = &animationClock;
        environment.openFolder = [this](const QString& path) {
            openedFolders.append(path);
            return folderOpens;
        };
        environment.systemSettings = systemSettings;
        environment.panels = panels;
        window = std::make_unique<MainWindowView>(coordinator.get(), environment);
        window->resize(780, 580);
        window->show();
        EXPECT_TRUE(waitUntil([&] { return window->state()->hydrated(); }));
        return window.get();
    }

    SettingsWindowState& state() const { return *window->state(); }
    const AppSettings& snapshot() const { return coordinator->state().settingsSnapshot; }
    AppSettings stored() const { return coordinator->settings().settings(); }
    QWidget* select(SettingsCategory category)
    {
        window->settingsView()->select(category);
        QCoreApplication::processEvents();
        return window->settingsView()->currentPage();
    }
    bool writesDone() const
    {
        return waitUntil([&] { return state().pendingWrites() == 0; });
    }

    void TearDown() override
    {
        // The window goes before the coordinator it shows.
        window.reset();
        coordinator.reset();
    }

    FakeHttpServer server;
    TempDir data;
    FakeClock clock;
    FakeClock animationClock{QDateTime(QDate(2025, 3, 9), QTime(14, 0, 1), QTimeZone::utc())};
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    QStringList openedFolders;
    // What the file manager answers.
    bool folderOpens = true;
    std::shared_ptr<ScriptedSystemSettings> systemSettings = std::make_shared<ScriptedSystemSettings>();
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::unique_ptr<AppCoordinator> coordinator;
    std::unique_ptr<MainWindowView> window;
};
