#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>

#include "models/AppSettings.h"
#include "models/AssistantRole.h"
#include "models/CompanionPersona.h"
#include "setup/SetupAssistantEnvironment.h"

class AppCoordinator;
class MascotPreviewView;
class PermissionsRefreshLoop;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class SelectableCard;
class SettingsSymbolView;

// The first-run walk-through: welcome, roles, persona, permissions, done. Every choice is written the moment it is
// made, and only the field that choice changes, so a change made elsewhere meanwhile (a role confirmed in chat) is
// never written back over; the shown roles and persona follow every new settings snapshot. While the permissions
// step is on screen the coordinator is refreshed at once and then once per interval; on the other steps nothing
// periodic runs.
class SetupAssistantView : public QWidget
{
    Q_OBJECT

public:
    enum class Step
    {
        welcome = 1,
        roles,
        persona,
        permissions,
        done
    };
    static constexpr int stepCount = 5;
    static constexpr int contentWidth = 560;
    static constexpr int contentHeight = 640;

    SetupAssistantView(AppCoordinator* coordinator, std::function<void()> onFinish, std::function<void()> onSkip,
                       SetupAssistantEnvironment environment = {}, QWidget* parent = nullptr);
    ~SetupAssistantView() override;

    QSize sizeHint() const override { return {contentWidth, contentHeight}; }

    Step step() const { return m_step; }
    const std::set<AssistantRole>& roles() const { return m_roles; }
    CompanionPersona persona() const { return m_persona; }

    // Moves one step back; nothing on the first step.
    void goBack();
    // The primary button: one step on, or on the last step the finish.
    void goForward();
    void skip();
    void finish();
    // The role check box written with a value, and the persona card's action.
    void setRole(AssistantRole role, bool on);
    void choosePersona(CompanionPersona persona);

    // "Step <n> of 5" on roles, persona and permissions; nothing on welcome and done.
    static std::optional<QString> counterText(Step step);
    // The kept roles' headlines in list order joined by " + ", or "None — plain companion".
    static QString rolesRecap(const std::set<AssistantRole>& roles);

    // The controls, for the tests.
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* primaryButton() const { return m_primary; }
    QLabel* stepCounter() const { return m_counter; }
    QWidget* stepPage(Step step) const;
    const QList<QCheckBox*>& roleBoxes() const { return m_roleBoxes; }
    const QList<SelectableCard*>& personaCards() const { return m_personaCards; }
    MascotPreviewView* preview() const { return m_preview; }
    QLabel* screenStatus() const { return m_screenStatus; }
    SettingsSymbolView* screenStatusSymbol() const { return m_screenSymbol; }
    QPushButton* enableScreenButton() const { return m_enableScreen; }
    QPushButton* openSettingsButton() const { return m_openSettings; }
    // The line shown when the desktop's settings could not be opened.
    QLabel* settingsNote() const { return m_settingsNote; }
    // Calendar, then Reminders.
    const QList<SettingsSymbolView*>& accessSymbols() const { return m_accessSymbols; }
    const QList<QPushButton*>& requestButtons() const { return m_requestButtons; }
    QLabel* rolesRecapValue() const { return m_recapRoles; }
    QLabel* personaRecapValue() const { return m_recapPersona; }
    QLabel* screenRecapValue() const { return m_recapScreen; }
    PermissionsRefreshLoop* permissionsRefresh() const { return m_refreshLoop; }
    // Started tasks not yet ended (tests wait for none).
    int pendingTasks() const { return m_pendingTasks; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildWelcome();
    QWidget* buildRoles();
    QWidget* buildPersona();
    QWidget* buildPermissions();
    QWidget* buildDone();
    QWidget* buildNavBar();

    void setStep(Step step);
    void follow(const AppSettings& snapshot);
    void render();
    void renderNavigation();
    void applyAccent();
    void retint();
    void updatePermissionsRefresh();
    // Starts `work` on the coordinator; `after` runs once it has ended, while the view exists.
    void run(std::function<QCoro::Task<void>(AppCoordinator*)> work, std::function<void()> after = {});

    AppCoordinator* m_coordinator;
    std::function<void()> m_onFinish;
    std::function<void()> m_onSkip;
    SetupAssistantEnvironment m_environment;
    Step m_step = Step::welcome;
    std::set<AssistantRole> m_roles;
    CompanionPersona m_persona = CompanionPersona::classic;
    std::optional<AppSettings> m_lastSnapshot;
    PermissionsRefreshLoop* m_refreshLoop = nullptr;
    int m_pendingTasks = 0;
    // Between a show and a hide of the content (minimizing counts as a hide).
    bool m_onScreen = false;
    bool m_tinting = false;

    QScrollArea* m_scroll = nullptr;
    QList<QWidget*> m_pages;
    QPushButton* m_skip = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_primary = nullptr;
    QLabel* m_counter = nullptr;
    QList<QCheckBox*> m_roleBoxes;
    QList<SelectableCard*> m_personaCards;
    MascotPreviewView* m_preview = nullptr;
    QLabel* m_screenStatus = nullptr;
    SettingsSymbolView* m_screenSymbol = nullptr;
    QPushButton* m_enableScreen = nullptr;
    QPushButton* m_openSettings = nullptr;
    QLabel* m_settingsNote = nullptr;
    QList<SettingsSymbolView*> m_accessSymbols;
    QList<QPushButton*> m_requestButtons;
    QLabel* m_recapRoles = nullptr;
    QLabel* m_recapPersona = nullptr;
    QLabel* m_recapScreen = nullptr;
};
