#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "coordinator/AppCoordinator.h"
#include "models/AppSettings.h"
#include "models/CoachMode.h"
#include "platform/GlobalHotKey.h"
#include "shell/ShellWindows.h"
#include "shell/SoundPlaying.h"
#include "theme/Theme.h"

class PetWindowController;

// The shell of the program: owns the buddy's window, the coordinator, the tray icon and its menu, the hot keys,
// the chat panel and the settings and setup windows, and wires them together at launch.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // The coordinator's commands the menu uses; absent ones go to the coordinator itself (tests replace them).
    struct Commands
    {
        std::function<QCoro::Task<void>(CoachMode)> setMode;
        std::function<QCoro::Task<void>(std::optional<QDateTime>)> pauseObservation;
        std::function<QCoro::Task<void>()> resumeObservation;
    };

    struct Options
    {
        AppCoordinatorOptions coordinator;
        std::shared_ptr<SoundPlaying> sounds;
        // Null: the real chat panel, built at launch.
        std::shared_ptr<ChatOverlayHosting> chatPanel;
        std::optional<ShellWindowContent> windowContent;
        Commands commands;
        // The X display the hot keys grab on; empty: $DISPLAY. registerHotKeys false leaves them out (tests).
        QString hotKeyDisplay;
        bool registerHotKeys = true;
        bool showTrayIcon = true;
    };

    static constexpr int statusMenuRebuildMs = 60 * 1000;
    static constexpr double memeDuration = 4.5;
    static constexpr QSize setupContentSize{560, 640};

    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence: pet window, coordinator and its hooks, start, subscriptions, tray, hot keys, first-run.
    void applicationDidFinishLaunching();
    // Its first step alone, so the program can draw the buddy before the coordinator reads the stores; the launch
    // sequence then skips it.
    void showPetWindow();
    // A second launch or the user asked for the buddy: show it again when minimized, and bring it forward.
    void applicationShouldHandleReopen();

    void applyThemePreference(const QString& themeID);
    void rebuildStatusMenu();
    void showMainWindow();
    void showSetupAssistant();
    void lookAtScreen();
    void toggleDaror();

    AppCoordinator* coordinator() const { return m_coordinator.get(); }
    PetWindowController* pet() const { return m_pet.get(); }
    QMenu* statusMenu() const { return m_statusMenu.get(); }
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QWidget* mainWindow() const { return m_mainWindow; }
    QWidget* setupWindow() const { return m_setupWindow; }
    GlobalHotKey* hotKey() const { return m_hotKey.get(); }
    ChatOverlayHosting& chat() const { return *m_chatPanel; }
    QMenu* mainMenu() const { return m_mainMenu.get(); }

    // The tray icon: the buddy's own sprite, drawn at the sizes trays ask for.
    static QIcon statusIcon();
    // Builds the main menu: "Quit Quillmere" (Ctrl+Q) and Edit. Never shown, as there is no global menu bar: a plain
    // menu of the two, since building a QMenuBar loads every image-format plugin for its extension button's icon.
    static std::unique_ptr<QMenu> buildMainMenu();

Q_SIGNALS:
    void statusMenuRebuilt();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupStatusItem();
    void setupHotKeys();
    void installHooks();
    void useCoordinatorForMissingCommands();
    void subscribeToSettings();
    void applyMascot(const AppSettings& settings);
    void applyTheme(const AppSettings& settings);
    void play(const QString& name) const;
    void runCommand(std::function<QCoro::Task<void>()> command);
    void retireStatusMenu(std::unique_ptr<QMenu> menu);
    void showUpdatesNote();
    // `frontmost`: what was in front when the user asked.
    void lookAtScreen(std::optional<FrontmostContext> frontmost);
    std::optional<FrontmostContext> frontmostNow() const;
    QCoro::Task<void> checkFirstRun();
    void setLabel(const std::optional<QString>& text);

    Options m_options;
    std::unique_ptr<PetWindowController> m_pet;
    std::optional<QString> m_lastSpriteID;
    std::optional<QString> m_lastThemeID;
    ThemePreference m_theme = ThemePreference::system;
    std::unique_ptr<AppCoordinator> m_coordinator;
    QSystemTrayIcon* m_statusItem = nullptr;
    std::unique_ptr<QMenu> m_statusMenu;
    // Replaced menus waiting for the event loop to delete them.
    QList<QPointer<QMenu>> m_retiredMenus;
    // What was in front when the status menu last opened, kept until its chosen item has run.
    std::optional<FrontmostContext> m_frontmostAtMenuOpen;
    bool m_menuNotedFrontmost = false;
    QPointer<QWidget> m_updatesNote;
    QTimer m_statusMenuTimer;
    QPointer<QWidget> m_mainWindow;
    QPointer<QWidget> m_setupWindow;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    std::shared_ptr<ChatOverlayHosting> m_chatPanel;
    std::unique_ptr<QMenu> m_mainMenu;
    QMetaObject::Connection m_mascotObserver;
    QMetaObject::Connection m_themeObserver;
};
