#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// What a "Manage access" or settings button is about.
enum class SystemSettingsTopic
{
    calendar,
    reminders,
    screenCapture,
    notifications,
    startupApplications
};

// Opens the desktop's own settings at a topic. Injectable so tests never start a program.
class SystemSettingsLauncher
{
public:
    virtual ~SystemSettingsLauncher() = default;
    // Starts the settings and gives an empty text, or gives one line saying what to do instead when no settings
    // program serves the topic or it could not be started.
    virtual QString open(SystemSettingsTopic topic) = 0;
};

// The settings of the session's own desktop as XDG_CURRENT_DESKTOP names it (GNOME Settings or KDE System Settings),
// started detached with an argument list, never through a shell. Any other desktop, or none named, gets the line.
class DesktopSystemSettingsLauncher : public SystemSettingsLauncher
{
public:
    // The absolute path of an installed program, or empty.
    using FindProgram = std::function<QString(const QString& name)>;
    using StartDetached = std::function<bool(const QString& program, const QStringList& arguments)>;

    struct Command
    {
        QString program;
        QStringList arguments;
        friend bool operator==(const Command&, const Command&) = default;
    };

    // currentDesktop: the value of XDG_CURRENT_DESKTOP ("GNOME", "KDE", "ubuntu:GNOME", ...).
    DesktopSystemSettingsLauncher(QString currentDesktop, FindProgram find, StartDetached start);
    // For this session: $XDG_CURRENT_DESKTOP, the PATH and QProcess::startDetached.
    static std::shared_ptr<SystemSettingsLauncher> forThisSession();

    QString open(SystemSettingsTopic topic) override;
    // What open would start; nothing when the session's desktop is neither GNOME nor KDE, its settings program is not
    // installed or it has no page for the topic.
    std::optional<Command> command(SystemSettingsTopic topic) const;
    // The line shown in place of the settings for that topic.
    static QString explanation(SystemSettingsTopic topic);

private:
    QString m_currentDesktop;
    FindProgram m_find;
    StartDetached m_start;
};
