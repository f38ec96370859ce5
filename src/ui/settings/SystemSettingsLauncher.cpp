#include "settings/SystemSettingsLauncher.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "util/Log.h"

namespace {

struct Desktop
{
    QStringList programs;
    // The page for a topic, or empty where the desktop has none.
    std::function<QString(SystemSettingsTopic)> page;
};

QString gnomePanel(SystemSettingsTopic topic)
{
    switch (topic) {
    case SystemSettingsTopic::calendar:
    case SystemSettingsTopic::reminders:
        return QStringLiteral("online-accounts");
    case SystemSettingsTopic::notifications:
        return QStringLiteral("notifications");
    case SystemSettingsTopic::screenCapture:
    case SystemSettingsTopic::startupApplications:
        break;
    }
    return {};
}

QString kdeModule(SystemSettingsTopic topic)
{
    switch (topic) {
    case SystemSettingsTopic::calendar:
    case SystemSettingsTopic::reminders:
        return QStringLiteral("kcm_kaccounts");
    case SystemSettingsTopic::notifications:
        return QStringLiteral("kcm_notifications");
    case SystemSettingsTopic::startupApplications:
        return QStringLiteral("kcm_autostart");
    case SystemSettingsTopic::screenCapture:
        break;
    }
    return {};
}

} // namespace

DesktopSystemSettingsLauncher::DesktopSystemSettingsLauncher(QString currentDesktop, FindProgram find,
                                                             StartDetached start)
    : m_currentDesktop(std::move(currentDesktop)), m_find(std::move(find)), m_start(std::move(start))
{
}

std::shared_ptr<SystemSettingsLauncher> DesktopSystemSettingsLauncher::forThisSession()
{
    return std::make_shared<DesktopSystemSettingsLauncher>(
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP")),
        [](const QString& name) { return QStandardPaths::findExecutable(name); },
        [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        });
}

std::optional<DesktopSystemSettingsLauncher::Command>
DesktopSystemSettingsLauncher::command(SystemSettingsTopic topic) const
{
    const Desktop gnome{{QStringLiteral("gnome-control-center")}, gnomePanel};
    const Desktop kde{{QStringLiteral("systemsettings"), QStringLiteral("systemsettings5")}, kdeModule};
    const bool kdeSession =
        m_currentDesktop.split(QLatin1Char(':')).contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
    for (const Desktop& desktop : kdeSession ? QList<Desktop>{kde, gnome} : QList<Desktop>{gnome, kde}) {
        const QString page = desktop.page(topic);
        if (page.isEmpty())
            continue;
        for (const QString& name : desktop.programs) {
            const QString path = m_find ? m_find(name) : QString();
            if (!path.isEmpty())
                return Command{path, {page}};
        }
    }
    return std::nullopt;
}

QString DesktopSystemSettingsLauncher::explanation(SystemSettingsTopic topic)
{
    switch (topic) {
    case SystemSettingsTopic::calendar:
        return QStringLiteral(
            "Open your desktop's settings (Online Accounts) to manage the calendars Quillmere reads.");
    case SystemSettingsTopic::reminders:
        return QStringLiteral(
            "Open your desktop's settings (Online Accounts) to manage the reminder lists Quillmere reads.");
    case SystemSettingsTopic::screenCapture:
        return QStringLiteral("Screen capture needs no permission here: it works wherever Quillmere can reach an X11 "
                              "display (an X11 session or XWayland).");
    case SystemSettingsTopic::notifications:
        return QStringLiteral("Open your desktop's settings to manage notifications.");
    case SystemSettingsTopic::startupApplications:
        return QStringLiteral("Open your desktop's settings (or GNOME Tweaks) to manage startup applications.");
    }
    return {};
}

QString DesktopSystemSettingsLauncher::open(SystemSettingsTopic topic)
{
    const std::optional<Command> found = command(topic);
    if (!found)
        return explanation(topic);
    if (m_start && m_start(found->program, found->arguments))
        return {};
    Log::daror(QStringLiteral("could not start ") + found->program);
    return explanation(topic);
}
