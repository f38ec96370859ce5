/*
 * Starts the settings program of the desktop named by the session, at the page for a topic, or
 * hands back a line saying where to go instead. open asks command for a program and its arguments;
 * command picks the desktop from a small table, asks that entry's page function for the arguments,
 * then looks the entry's programs up through the injected finder. A missing page and a missing
 * program both end as nothing, which open turns into explanation's text. Finder and starter are
 * injected, so the choice can be exercised without searching the PATH or starting a process.
 */
#include "settings/SystemSettingsLauncher.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "util/Log.h"

namespace {

// The arguments that open a desktop's settings at a topic (empty: at their start), or nothing where they have no page
// for it.
using PageOf = std::optional<QStringList> (*)(SystemSettingsTopic);

struct Desktop
{
    // The name XDG_CURRENT_DESKTOP gives the desktop.
    QString name;
    // Tried in order, and the first one found is used: for KDE, systemsettings goes before
    // systemsettings5.
    QStringList programs;
    PageOf page;
};

std::optional<QStringList> gnomePage(SystemSettingsTopic topic)
{
    switch (topic) {
    case SystemSettingsTopic::calendar:
    case SystemSettingsTopic::reminders:
        return QStringList{QStringLiteral("online-accounts")};
    case SystemSettingsTopic::notifications:
        return QStringList{QStringLiteral("notifications")};
    case SystemSettingsTopic::screenCapture:
        // No page grants screen capture under X11: the settings at their start.
        return QStringList();
    // No GNOME page is given for this topic, so it ends as nullopt and open shows the explanation,
    // which names GNOME Tweaks.
    case SystemSettingsTopic::startupApplications:
        break;
    }
    return std::nullopt;
}

std::optional<QStringList> kdePage(SystemSettingsTopic topic)
{
    switch (topic) {
    case SystemSettingsTopic::calendar:
    case SystemSettingsTopic::reminders:
        return QStringList{QStringLiteral("kcm_kaccounts")};
    case SystemSettingsTopic::notifications:
        return QStringList{QStringLiteral("kcm_notifications")};
    case SystemSettingsTopic::startupApplications:
        return QStringList{QStringLiteral("kcm_autostart")};
    case SystemSettingsTopic::screenCapture:
        // An empty list is still an answer: command then starts the program without arguments,
        // while nullopt would start nothing.
        return QStringList();
    }
    return std::nullopt;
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
    // Only the session's own desktop: another desktop's settings started elsewhere (GNOME Settings under XFCE) exit
    // at once or change nothing this session uses.
    const QList<Desktop> desktops{
        {QStringLiteral("GNOME"), {QStringLiteral("gnome-control-center")}, gnomePage},
        {QStringLiteral("KDE"), {QStringLiteral("systemsettings"), QStringLiteral("systemsettings5")}, kdePage},
    };
    // XDG_CURRENT_DESKTOP is a colon-separated list: "ubuntu:GNOME" splits into ubuntu and GNOME,
    // and the second matches. An empty value gives an empty list, so no desktop matches.
    const QStringList session = m_currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const Desktop& desktop : desktops) {
        if (!session.contains(desktop.name, Qt::CaseInsensitive))
            continue;
        // Asked before the programs are looked up, so a topic without a page costs no search. The
        // first matching desktop decides: when it has no page or no program, the loop does not go
        // on to the next one.
        const std::optional<QStringList> page = desktop.page(topic);
        if (!page)
            return std::nullopt;
        for (const QString& name : desktop.programs) {
            // Without a finder every program counts as not installed.
            const QString path = m_find ? m_find(name) : QString();
            if (!path.isEmpty())
                return Command{path, *page};
        }
        return std::nullopt;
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
    // Without a starter this takes the same way as a failed start: a log line, then the
    // explanation for the user.
    if (m_start && m_start(found->program, found->arguments))
        return {};
    Log::daror(QStringLiteral("could not start ") + found->program);
    return explanation(topic);
}
