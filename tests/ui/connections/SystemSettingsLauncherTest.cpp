#include <gtest/gtest.h>

#include <QSet>

#include "settings/SystemSettingsLauncher.h"
#include "support/QtPrinters.h"
#include "util/Log.h"

namespace {

struct Started
{
    QString program;
    QStringList arguments;
};

// A launcher over a made-up PATH holding `installed`; what it starts is recorded, and starting succeeds unless told.
struct Harness
{
    Harness(const QString& desktop, QSet<QString> installed, bool startWorks = true)
        : launcher(
              desktop,
              [installed](const QString& name) {
                  return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
              },
              [this, startWorks](const QString& program, const QStringList& arguments) {
                  started.append({program, arguments});
                  return startWorks;
              })
    {
    }
    QList<Started> started;
    DesktopSystemSettingsLauncher launcher;
};

TEST(SystemSettingsLauncherTest, StartsTheSessionsOwnSettingsWithAnArgumentList)
{
    const QSet<QString> both{QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings")};
    struct Case
    {
        QString desktop;
        QSet<QString> installed;
        SystemSettingsTopic topic;
        QString program;
        QString page;
    };
    const QList<Case> cases{
        {"GNOME", both, SystemSettingsTopic::calendar, "/usr/bin/gnome-control-center", "online-accounts"},
        {"ubuntu:GNOME", both, SystemSettingsTopic::notifications, "/usr/bin/gnome-control-center", "notifications"},
        {"KDE", both, SystemSettingsTopic::reminders, "/usr/bin/systemsettings", "kcm_kaccounts"},
        // Whichever is installed, whatever the session.
        {"GNOME", {"systemsettings5"}, SystemSettingsTopic::calendar, "/usr/bin/systemsettings5", "kcm_kaccounts"},
        {"KDE",
         {"gnome-control-center"},
         SystemSettingsTopic::calendar,
         "/usr/bin/gnome-control-center",
         "online-accounts"},
        // GNOME Settings has no page for startup applications; KDE's has one.
        {"GNOME", both, SystemSettingsTopic::startupApplications, "/usr/bin/systemsettings", "kcm_autostart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop.toStdString() + " " + c.page.toStdString());
        Harness harness(c.desktop, c.installed);
        EXPECT_EQ(harness.launcher.open(c.topic), QString());
        ASSERT_EQ(harness.started.size(), 1);
        EXPECT_EQ(harness.started[0].program, c.program);
        EXPECT_EQ(harness.started[0].arguments, QStringList{c.page});
    }
}

TEST(SystemSettingsLauncherTest, SaysWhatToDoWhereNoSettingsProgramServesTheTopic)
{
    struct Case
    {
        QSet<QString> installed;
        SystemSettingsTopic topic;
        bool startWorks;
    };
    const QList<Case> cases{
        {{}, SystemSettingsTopic::calendar, true},
        {{"gnome-control-center"}, SystemSettingsTopic::startupApplications, true},
        // Under X11 screen capture has no permission to manage anywhere.
        {{"gnome-control-center", "systemsettings"}, SystemSettingsTopic::screenCapture, true},
        {{"gnome-control-center"}, SystemSettingsTopic::reminders, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Harness harness(QStringLiteral("GNOME"), c.installed, c.startWorks);
        const QString line = harness.launcher.open(c.topic);
        EXPECT_EQ(line, DesktopSystemSettingsLauncher::explanation(c.topic));
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.contains(QStringLiteral("x-apple")));
        EXPECT_EQ(harness.started.size(), c.startWorks ? 0 : 1);
        EXPECT_EQ(log.contains(QStringLiteral("could not start /usr/bin/gnome-control-center")), !c.startWorks);
    }
}

} // namespace
