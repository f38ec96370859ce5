#include "shell/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

#include "blocks/ControlText.h"
#include "blocks/PopupDeactivationGuard.h"
#include "integrations/ScreenCapturing.h"
#include "blocks/WindowPresentation.h"
#include "memes/MemeReaction.h"
#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "models/MascotSprite.h"
#include "pet/PetWindowController.h"
#include "shell/ChatPanelController.h"
#include "storage/JSONFileStore.h"
#include "storage/SettingsStore.h"
#include "util/Log.h"

namespace {

const QString lookAtScreenPrompt = QStringLiteral("Look at this screenshot of my screen and answer my question.");

QWidget* hostWindow(QWidget* content, const QString& title, QSize size, Qt::WindowFlags flags)
{
    auto* window = new QWidget(nullptr, flags);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The window takes over the content's minimum: on a work area smaller than that, the window's fit lowers it and the
    // content scrolls instead of running past the window's edge.
    window->setMinimumSize(content->minimumSize());
    content->setMinimumSize(0, 0);
    window->resize(size);
    // Closing only hides it; the next opening brings back the same window.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return window;
}

} // namespace

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    // Without an injected panel the real one is built at launch, over the pet window and the coordinator.
    m_chatPanel = m_options.chatPanel;
    if (!m_options.windowContent)
        m_options.windowContent = ShellWindowContent::placeholders();
}

AppDelegate::~AppDelegate()
{
    QObject::disconnect(m_mascotObserver);
    QObject::disconnect(m_themeObserver);
    delete m_mainWindow;
    delete m_setupWindow;
    delete m_updatesNote;
    for (const QPointer<QMenu>& menu : std::as_const(m_retiredMenus))
        delete menu;
    // The coordinator's hooks point here; they are dropped with it.
    if (m_coordinator) {
        m_coordinator->onInterventionFired = nullptr;
        m_coordinator->onMemeReaction = nullptr;
        m_coordinator->onOpenChatRequested = nullptr;
        m_coordinator->chat().onActivityChange = nullptr;
    }
}

std::unique_ptr<QMenu> AppDelegate::buildMainMenu()
{
    auto bar = std::make_unique<QMenu>();
    QMenu* app = bar->addMenu(QStringLiteral("Quillmere"));
    QAction* quit = app->addAction(QStringLiteral("Quit Quillmere"), qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);

    // The edit items act on the focused text field, as its own context menu would.
    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    const auto forward = [edit](const QString& title, const QKeySequence& keys, const char* slot) {
        QAction* action = edit->addAction(title);
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, edit, [slot] {
            if (QWidget* focus = QApplication::focusWidget())
                QMetaObject::invokeMethod(focus, slot);
        });
    };
    forward(QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    forward(QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    edit->addSeparator();
    forward(QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    forward(QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    forward(QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    forward(QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");
    return bar;
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (!m_pet)
        showPetWindow();
    m_coordinator = std::make_unique<AppCoordinator>(m_options.coordinator);
    useCoordinatorForMissingCommands();
    if (!m_chatPanel) {
        QPointer<AppDelegate> self(this);
        ChatPanelController::Hooks hooks;
        hooks.onOpenSettings = [self] {
            if (self)
                self->showMainWindow();
        };
        hooks.onPetDaror = [self] {
            if (self && self->m_pet)
                self->m_pet->petDaror();
        };
        m_chatPanel = std::make_shared<ChatPanelController>(m_pet.get(), m_coordinator.get(), std::move(hooks));
    }
    installHooks();
    m_coordinator->start();
    subscribeToSettings();
    setupStatusItem();
    setupHotKeys();
    checkFirstRun();
}

void AppDelegate::showPetWindow()
{
    if (m_pet)
        return;
    m_mainMenu = buildMainMenu();

    m_pet = std::make_unique<PetWindowController>();
    m_pet->setupPetWindow();
    // Without a global menu bar the quit shortcut lives on the buddy's window, and reaches every other window of the
    // program through the filter below (the buddy's window is hidden while it sits in the chat panel).
    if (m_pet->window())
        m_pet->window()->addActions(m_mainMenu->actions().constFirst()->menu()->actions());
    qApp->installEventFilter(this);
    // The tray menu right-clicked just after one of our windows closed stays open (see the guard).
    qApp->installEventFilter(new PopupDeactivationGuard(this));
    connect(m_pet.get(), &PetWindowController::toggleChatOverlayRequested, this,
            [this] { m_chatPanel->toggleChatOverlay(); });
    connect(m_pet.get(), &PetWindowController::dismissChatOverlayRequested, this,
            [this] { m_chatPanel->dismissChatOverlay(); });
    connect(m_pet.get(), &PetWindowController::statusMenuRebuildRequested, this, [this] { rebuildStatusMenu(); });
    connect(m_pet.get(), &PetWindowController::quitRequested, qApp, &QApplication::quit);
    // The stored mascot from the first frame on: settings.json is small, and the snapshot that follows once the
    // coordinator has read every store then carries the same sprite.
    const QString directory = m_options.coordinator.directory.value_or(JSONFileStore::defaultDirectory());
    applyMascot(SettingsStore(directory, KeychainHelper(nullptr)).settings());
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Every window of ours fits the work area, however it was opened.
    if (event->type() == QEvent::Show && watched->isWidgetType())
        WorkAreaFit::attach(static_cast<QWidget*>(watched));
    // A Ctrl+Q no shortcut took: the main menu's quit, whichever window of ours has the focus.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && m_mainMenu) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        const QList<QAction*> appItems = m_mainMenu->actions().constFirst()->menu()->actions();
        for (QAction* item : appItems) {
            if (!item->shortcut().isEmpty() && item->shortcut() == pressed) {
                item->trigger();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::installHooks()
{
    QPointer<AppDelegate> self(this);
    std::shared_ptr<SoundPlaying> sounds = m_options.sounds;
    const auto playAlways = [sounds](const QString& name) {
        if (sounds)
            sounds->play(name);
    };
    m_coordinator->onInterventionFired = [self, playAlways](const QString&) {
        if (self && self->m_pet && self->m_pet->daror()) {
            self->m_pet->daror()->setState(DarorState::notify(QStringLiteral("check-in")));
            self->setLabel(QStringLiteral("check-in — click me to reply"));
        }
        playAlways(QStringLiteral("Glass"));
    };
    m_coordinator->onMemeReaction = [self, playAlways](const MemeReaction& reaction) {
        if (self && self->m_pet && self->m_pet->daror()) {
            const MemeAnimation& animation = reaction.meme.animation;
            self->m_pet->daror()->showMeme(animation.frames(), animation.durations(), memeDuration);
        }
        playAlways(QStringLiteral("Pop"));
    };
    m_coordinator->onOpenChatRequested = [self] {
        if (self)
            self->m_chatPanel->showChatOverlay();
    };
    m_coordinator->chat().onActivityChange = [self](bool active, bool succeeded) {
        if (!self || !self->m_pet || !self->m_pet->daror())
            return;
        DarorView* daror = self->m_pet->daror();
        if (active) {
            daror->setState(DarorState::working());
            self->setLabel(QStringLiteral("thinking…"));
        } else if (succeeded) {
            daror->setState(DarorState::done({}));
            self->setLabel(QStringLiteral("done ✓"));
            self->play(QStringLiteral("Purr"));
        } else {
            daror->setState(DarorState::idle());
            self->setLabel(std::nullopt);
        }
    };
}

void AppDelegate::useCoordinatorForMissingCommands()
{
    // The coordinator lives as long as this delegate, which owns every menu that runs these.
    AppCoordinator* coordinator = m_coordinator.get();
    Commands& commands = m_options.commands;
    if (!commands.setMode)
        commands.setMode = [coordinator](CoachMode mode) { return coordinator->setMode(mode); };
    if (!commands.pauseObservation)
        commands.pauseObservation = [coordinator](std::optional<QDateTime> until) {
            return coordinator->pauseObservation(std::move(until));
        };
    if (!commands.resumeObservation)
        commands.resumeObservation = [coordinator] { return coordinator->resumeObservation(); };
}

void AppDelegate::setLabel(const std::optional<QString>& text)
{
    if (m_pet)
        m_pet->setLabel(text);
}

void AppDelegate::play(const QString& name) const
{
    if (m_options.sounds)
        m_options.sounds->play(name);
}

void AppDelegate::subscribeToSettings()
{
    CoordinatorState& state = m_coordinator->state();
    // Queued: each value arrives one event-loop turn after the snapshot changes.
    m_mascotObserver = connect(
        &state, &CoordinatorState::settingsSnapshotChanged, this, [this](const AppSettings& s) { applyMascot(s); },
        Qt::QueuedConnection);
    m_themeObserver = connect(
        &state, &CoordinatorState::settingsSnapshotChanged, this, [this](const AppSettings& s) { applyTheme(s); },
        Qt::QueuedConnection);
    // The snapshot current at subscription time, on the next turn as well.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_coordinator)
                return;
            const AppSettings current = m_coordinator->state().settingsSnapshot;
            applyMascot(current);
            applyTheme(current);
        },
        Qt::QueuedConnection);
}

void AppDelegate::applyMascot(const AppSettings& settings)
{
    const Mascot mascot = Mascots::userFacing(settings.mascot);
    const MascotColorScheme scheme = MascotColorScheme::forID(settings.mascotColorScheme, mascot);
    const MascotSprite sprite = MascotSprite::sprite(mascot).recolored(scheme);
    if (m_lastSpriteID == sprite.id)
        return;
    m_lastSpriteID = sprite.id;
    if (m_pet && m_pet->daror())
        m_pet->daror()->setSprite(sprite);
}

void AppDelegate::applyTheme(const AppSettings& settings)
{
    if (m_lastThemeID == settings.themePreference)
        return;
    m_lastThemeID = settings.themePreference;
    applyThemePreference(settings.themePreference);
}

void AppDelegate::applyThemePreference(const QString& themeID)
{
    m_theme = ThemePreferences::forID(themeID);
    Theme::setApplicationPreference(m_theme);
    // The buddy's window keeps its own look.
    if (m_chatPanel)
        Theme::apply(m_chatPanel->chatPanel(), m_theme);
    Theme::apply(m_mainWindow, m_theme);
    Theme::apply(m_setupWindow, m_theme);
}

QIcon AppDelegate::statusIcon()
{
    const MascotSprite& sprite = MascotSprite::mouse();
    const QList<MascotSprite::Cell> cells = sprite.cells(sprite.body, {});
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // The 16-wide body, centred; each cell a square of whole pixels where the size allows.
        const double cell = size / 16.0;
        const double top = (size - cell * 6) / 2;
        for (const MascotSprite::Cell& c : cells)
            painter.fillRect(QRectF(c.col * cell, top + c.row * cell, cell, cell),
                             QColor(c.rgb.red, c.rgb.green, c.rgb.blue));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void AppDelegate::setupStatusItem()
{
    if (m_options.showTrayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_statusItem = new QSystemTrayIcon(statusIcon(), this);
        m_statusItem->setToolTip(QStringLiteral("Quillmere"));
        // A status item with a menu opens it on a left click too; the tray shows it on a right click itself.
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_statusMenu && !m_statusMenu->isVisible())
                m_statusMenu->popup(QCursor::pos());
        });
    } else if (m_options.showTrayIcon) {
        Log::daror(QStringLiteral("no system tray: the menu is reached through the buddy"));
    }
    rebuildStatusMenu();
    if (m_statusItem)
        m_statusItem->show();
    m_statusMenuTimer.setInterval(statusMenuRebuildMs);
    connect(&m_statusMenuTimer, &QTimer::timeout, this, [this] { rebuildStatusMenu(); });
    m_statusMenuTimer.start();
    // The stores load after launch; without this the first minute's menu would show the default mode.
    connect(
        &m_coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { rebuildStatusMenu(); },
        Qt::QueuedConnection);
}

void AppDelegate::rebuildStatusMenu()
{
    if (!m_coordinator)
        return;
    const CoordinatorState& state = m_coordinator->state();
    auto menu = std::make_unique<QMenu>();
    QAction* openChat = menu->addAction(QStringLiteral("Open Chat"), this, [this] { m_chatPanel->showChatOverlay(); });
    openChat->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    // Closing the menu may hand the focus back to a window of ours before its item runs: "Look at My Screen" uses
    // what was in front when the menu opened.
    connect(menu.get(), &QMenu::aboutToShow, this, [this] {
        m_frontmostAtMenuOpen = frontmostNow();
        m_menuNotedFrontmost = true;
    });
    connect(menu.get(), &QMenu::aboutToHide, this, [this] {
        // The chosen item runs right after the menu hides; what was noted serves that item only.
        QTimer::singleShot(0, this, [this] {
            m_menuNotedFrontmost = false;
            m_frontmostAtMenuOpen.reset();
        });
    });
    QAction* look = menu->addAction(QStringLiteral("Look at My Screen"), this, [this] {
        lookAtScreen(m_menuNotedFrontmost ? m_frontmostAtMenuOpen : frontmostNow());
    });
    look->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    QAction* settings = menu->addAction(QStringLiteral("Open Settings…"), this, [this] { showMainWindow(); });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma));
    menu->addAction(QStringLiteral("Run Setup Assistant…"), this, [this] { showSetupAssistant(); });
    menu->addSeparator();

    const CoachMode current = state.settingsSnapshot.mode;
    QMenu* modes = menu->addMenu(ControlText::literal(QStringLiteral("Mode: ") + CoachModes::displayName(current)));
    for (CoachMode mode : CoachModes::allCases()) {
        QAction* item = modes->addAction(ControlText::literal(CoachModes::displayName(mode)));
        item->setData(CoachModes::rawValue(mode));
        item->setCheckable(true);
        item->setChecked(mode == current);
        connect(item, &QAction::triggered, this, [this, item] {
            const auto chosen = CoachModes::fromRawValue(item->data().toString());
            if (!chosen || !m_options.commands.setMode)
                return;
            runCommand([this, mode = *chosen] { return m_options.commands.setMode(mode); });
        });
    }
    if (state.isPaused) {
        menu->addAction(QStringLiteral("Resume Observation"), this, [this] {
            if (m_options.commands.resumeObservation)
                runCommand(m_options.commands.resumeObservation);
        });
    } else {
        menu->addAction(QStringLiteral("Pause Observation"), this, [this] {
            if (m_options.commands.pauseObservation)
                runCommand([this] { return m_options.commands.pauseObservation(std::nullopt); });
        });
        menu->addAction(QStringLiteral("Pause for 1 Hour"), this, [this] {
            if (m_options.commands.pauseObservation)
                runCommand([this] {
                    return m_options.commands.pauseObservation(m_coordinator->context().clock->now().addSecs(3600));
                });
        });
    }
    menu->addSeparator();
    const bool minimized = m_pet && m_pet->isDarorMinimized();
    menu->addAction(minimized ? QStringLiteral("Show Daror") : QStringLiteral("Minimize Daror"), this,
                    [this] { toggleDaror(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Check for Updates…"), this, [this] { showUpdatesNote(); });
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit Quillmere"), qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    if (m_statusItem)
        m_statusItem->setContextMenu(menu.get());
    // The old menu goes only after the tray holds the new one.
    retireStatusMenu(std::exchange(m_statusMenu, std::move(menu)));
    Q_EMIT statusMenuRebuilt();
}

void AppDelegate::retireStatusMenu(std::unique_ptr<QMenu> menu)
{
    m_retiredMenus.removeAll(nullptr);
    if (!menu)
        return;
    // Most rebuilds run inside one of the old menu's own items (its commands, minimizing the buddy), and Qt still
    // writes to the menu after the item's handler returns: it may only go once control is back in the event loop,
    // and a menu the user still has open only once it closes.
    QMenu* old = menu.release();
    m_retiredMenus.append(old);
    if (old->isVisible())
        connect(old, &QMenu::aboutToHide, old, &QObject::deleteLater);
    else
        old->deleteLater();
}

void AppDelegate::showUpdatesNote()
{
    // Not modal: a nested event loop inside a menu item would run the deferred deletes of the menu it came from.
    if (!m_updatesNote) {
        auto* note =
            new QMessageBox(QMessageBox::Information, QStringLiteral("Quillmere"),
                            QStringLiteral("Updates to Quillmere come from your package manager."), QMessageBox::Ok);
        note->setAttribute(Qt::WA_DeleteOnClose);
        // A message box is application-modal unless told otherwise; this one blocks nothing.
        note->setWindowModality(Qt::NonModal);
        m_updatesNote = note;
    }
    presentWindow(m_updatesNote);
}

void AppDelegate::runCommand(std::function<QCoro::Task<void>()> command)
{
    QPointer<AppDelegate> self(this);
    [](std::function<QCoro::Task<void>()> run, QPointer<AppDelegate> guard) -> QCoro::Task<void> {
        co_await run();
        if (guard)
            guard->rebuildStatusMenu();
    }(std::move(command), self);
}

void AppDelegate::toggleDaror()
{
    if (!m_pet)
        return;
    if (m_pet->isDarorMinimized()) {
        m_pet->showDaror();
    } else {
        m_chatPanel->dismissChatOverlay();
        m_pet->minimizeDaror();
    }
}

void AppDelegate::applicationShouldHandleReopen()
{
    if (!m_pet)
        return;
    // The buddy sitting in the chat panel comes forward with the panel; its own window is empty meanwhile.
    if (m_pet->isDarorDocked() && m_chatPanel) {
        m_chatPanel->showChatOverlay();
        return;
    }
    m_pet->bringForward();
}

std::optional<FrontmostContext> AppDelegate::frontmostNow() const
{
    if (!m_coordinator || !m_coordinator->capturer())
        return std::nullopt;
    return m_coordinator->capturer()->frontmostContext();
}

void AppDelegate::lookAtScreen()
{
    // The application the user was in when they asked decides what is captured, and whether anything may be: it is
    // noted before the panel comes forward and becomes the window in front itself.
    lookAtScreen(frontmostNow());
}

void AppDelegate::lookAtScreen(std::optional<FrontmostContext> frontmost)
{
    m_chatPanel->showChatOverlay();
    if (!m_coordinator || m_coordinator->chat().isStreaming())
        return;
    m_coordinator->chat().submit(lookAtScreenPrompt, true, std::move(frontmost));
}

void AppDelegate::showMainWindow()
{
    if (!m_coordinator)
        return;
    if (!m_mainWindow) {
        m_mainWindow = hostWindow(m_options.windowContent->settings(m_coordinator.get()),
                                  QStringLiteral("Quillmere Settings"), QSize(780, 580), Qt::Window);
        Theme::apply(m_mainWindow, m_theme);
    }
    presentWindow(m_mainWindow);
}

void AppDelegate::showSetupAssistant()
{
    if (!m_coordinator)
        return;
    if (!m_setupWindow) {
        QPointer<AppDelegate> self(this);
        const auto onFinish = [self] {
            if (!self)
                return;
            if (self->m_setupWindow)
                self->m_setupWindow->close();
            self->m_chatPanel->showChatOverlay();
        };
        const auto onSkip = [self] {
            if (self && self->m_setupWindow)
                self->m_setupWindow->close();
        };
        // A title and a close button only: no minimizing, maximizing or resizing.
        m_setupWindow =
            hostWindow(m_options.windowContent->setupAssistant(m_coordinator.get(), onFinish, onSkip),
                       QStringLiteral("Quillmere Setup"), setupContentSize,
                       Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        Theme::apply(m_setupWindow, m_theme);
        // On a screen too small for its content it shrinks to the work area and its steps scroll.
        (new WorkAreaFit(m_setupWindow, setupContentSize))->fit(true);
    }
    presentWindow(m_setupWindow);
}

void AppDelegate::setupHotKeys()
{
    if (!m_options.registerHotKeys)
        return;
    QPointer<AppDelegate> self(this);
    m_hotKey = std::make_unique<GlobalHotKey>(
        [self](GlobalHotKey::Identifier identifier) {
            if (!self)
                return;
            if (identifier == GlobalHotKey::Identifier::lookAtScreen) {
                // What was in front at the press: by the time it is handled, a window of ours may have come forward.
                const std::optional<FrontmostContext> atPress = self->m_hotKey->frontmostAtPress();
                self->lookAtScreen(atPress ? atPress : self->frontmostNow());
            } else {
                self->m_chatPanel->toggleChatOverlay();
            }
        },
        m_options.hotKeyDisplay);
    constexpr unsigned commandShift = GlobalHotKey::commandModifier | GlobalHotKey::shiftModifier;
    m_hotKey->registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift);
    m_hotKey->registerKey(GlobalHotKey::Identifier::lookAtScreen, 37, commandShift);
}

QCoro::Task<void> AppDelegate::checkFirstRun()
{
    QPointer<AppDelegate> self(this);
    const AppSettings settings = m_coordinator->settings().settings();
    if (self && !settings.hasCompletedOnboarding)
        self->showSetupAssistant();
    co_return;
}
