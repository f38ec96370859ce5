#pragma once

#include <functional>

#include <QCoroTask>

#include "models/AppSettings.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"
#include "settings/SystemSettingsLauncher.h"

class AppCoordinator;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class StatusPill;

// Canvas, calendar, reminders and screen access: connects Canvas, switches the read-only syncs, shows and asks for
// the permissions and opens the desktop's own settings for them.
class ConnectionsSettingsPage : public SettingsForm
{
    Q_OBJECT

public:
    // A permission's section: its status row, its switch (none for screen access) and the line shown where the
    // desktop's settings cannot be opened.
    struct PermissionRows
    {
        QHBoxLayout* statusRow = nullptr;
        StatusPill* pill = nullptr;
        QPushButton* allow = nullptr;
        QPushButton* manage = nullptr;
        QCheckBox* toggle = nullptr;
        QLabel* note = nullptr;
    };

    explicit ConnectionsSettingsPage(SettingsPageContext context, QWidget* parent = nullptr);

    StatusPill* canvasPill() const { return m_canvasPill; }
    QPushButton* syncButton() const { return m_sync; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* tokenField() const { return m_token; }
    QPushButton* connectButton() const { return m_connect; }
    QCheckBox* canvasSyncSwitch() const { return m_canvasSync; }
    QCheckBox* deadlineSwitch() const { return m_deadlines; }
    QLabel* lastSync() const { return m_lastSync; }
    QLabel* canvasMessage() const { return m_message; }
    const PermissionRows& calendar() const { return m_calendar; }
    const PermissionRows& reminders() const { return m_reminders; }
    const PermissionRows& screen() const { return m_screen; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // `field`: the setting the section's switch shows and sets; null for no switch.
    // `manage`: what "Manage access" does; gives the line to show, or nothing.
    PermissionRows addPermission(const QString& title, const QString& symbol, std::function<QString()> manage,
                                 std::function<QCoro::Task<void>(AppCoordinator*)> request, const QString& switchTitle,
                                 bool AppSettings::*field, const QString& help);
    // Opens the folder the calendars and reminder lists are read from, or says where it is.
    QString openCalendarFolder() const;
    QString openSystemSettings(SystemSettingsTopic topic) const;
    QCheckBox* addSwitch(QWidget* parent, const QString& title, bool AppSettings::*field);
    void render();
    void renderPermission(PermissionRows& rows, bool granted);
    void setPill(QHBoxLayout* row, StatusPill*& pill, bool on, const QString& onText, const QString& offText);
    void run(std::function<QCoro::Task<void>(AppCoordinator*)> command);

    SettingsPageContext m_context;
    QHBoxLayout* m_canvasRow = nullptr;
    StatusPill* m_canvasPill = nullptr;
    QPushButton* m_sync = nullptr;
    QPushButton* m_disconnect = nullptr;
    QWidget* m_fields = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_token = nullptr;
    QPushButton* m_connect = nullptr;
    QWidget* m_connected = nullptr;
    QCheckBox* m_canvasSync = nullptr;
    QCheckBox* m_deadlines = nullptr;
    QLabel* m_lastSync = nullptr;
    QLabel* m_message = nullptr;
    PermissionRows m_calendar;
    PermissionRows m_reminders;
    PermissionRows m_screen;
    QList<std::pair<QCheckBox*, bool AppSettings::*>> m_switches;
};
