#pragma once

#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"

class QCheckBox;
class QLabel;
class QPushButton;

// Cloud sync on or off, and one pass at once. The switch shows the published settings; the busy flag and the last
// result line belong to the window, so a pass started here outlives the page and its line shows on return.
class CloudSyncSettingsPage : public SettingsForm
{
    Q_OBJECT

public:
    explicit CloudSyncSettingsPage(SettingsPageContext context, QWidget* parent = nullptr);

    QCheckBox* syncSwitch() const { return m_switch; }
    // The row and caption shown while sync is on.
    QWidget* details() const { return m_details; }
    QPushButton* syncNowButton() const { return m_syncNow; }
    QLabel* message() const { return m_message; }

    // Runs one pass and puts its one-line result in the window's state. Does nothing while a pass started from the
    // window runs.
    void syncNow();

private:
    void render();

    SettingsPageContext m_context;
    QCheckBox* m_switch = nullptr;
    QWidget* m_details = nullptr;
    QPushButton* m_syncNow = nullptr;
    QLabel* m_message = nullptr;
};
