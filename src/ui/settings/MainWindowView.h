#pragma once

#include <QWidget>
#include <memory>

#include "settings/SettingsEnvironment.h"

class AppCoordinator;
class SettingsView;
class SettingsWindowState;

// The root of the settings window: the split view, tinted with the accent of the settings snapshot. It lives as
// long as the window, which the shell keeps for the rest of the run.
class MainWindowView : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindowView(AppCoordinator* coordinator, SettingsEnvironment environment = {},
                            QWidget* parent = nullptr);
    ~MainWindowView() override;

    SettingsView* settingsView() const { return m_view; }
    SettingsWindowState* state() const { return m_state; }
    const SettingsEnvironment& environment() const { return m_environment; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyAccent();

    AppCoordinator* m_coordinator;
    SettingsEnvironment m_environment;
    SettingsWindowState* m_state = nullptr;
    SettingsView* m_view = nullptr;
    bool m_tinting = false;
};
