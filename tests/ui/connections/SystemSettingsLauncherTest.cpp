/*
 * Checks how a desktop session's settings program and folder opener are chosen. The tests run
 * tables of cases, each naming a desktop, the installed programs and the expected result. For the
 * launcher, Harness supplies a made-up program lookup and a starter that records calls, so nothing
 * is really run. The opener is tested through a function that returns the command without starting
 * it.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "blocks/FolderOpener.h"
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
    // The starter callback keeps `this`, so a Harness must stay where it was built; a copy's
    // launcher would record into the original's list.
    Harness(const QString& desktop, QSet<QString> installed, bool startWorks = true)
        : launcher(
              desktop,
              [installed](const QString& name) {
                  return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
              },
              [this, startWorks](const QString& program, const QStringList& arguments) {
                  // Recorded before the result is returned, so a start that fails is still
                  // counted.
                  started.append({program, arguments});
                  return startWorks;
              })
    {
    }
    // Declared before the launcher, so the list already exists when the launcher receives a
    // callback that writes to it, and is destroyed after it.
    QList<Started> started;
    DesktopSystemSettingsLauncher launcher;
};

TEST(SystemSettingsLauncherTest, StartsTheSessionsOwnSettingsWithAnArgumentList)
{
    // With both programs installed, only the desktop's name can decide which one is started.
    const QSet<QString> both{QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings")};
    struct Case
    {
        QString desktop;
        QSet<QString> installed;
        SystemSettingsTopic topic;
        QString program;
        QStringList arguments;
    };
    // The desktop may be a colon-separated list or in lower case: "ubuntu:GNOME" and "gnome" both
    // lead to gnome-control-center. With only systemsettings5 installed, KDE falls back to it.
    const QList<Case> cases{
        {"GNOME", both, SystemSettingsTopic::calendar, "/usr/bin/gnome-control-center", {"online-accounts"}},
        {"ubuntu:GNOME", both, SystemSettingsTopic::notifications, "/usr/bin/gnome-control-center", {"notifications"}},
        {"gnome", both, SystemSettingsTopic::calendar, "/usr/bin/gnome-control-center", {"online-accounts"}},
        {"KDE", both, SystemSettingsTopic::reminders, "/usr/bin/systemsettings", {"kcm_kaccounts"}},
        {"KDE", {"systemsettings5"}, SystemSettingsTopic::calendar, "/usr/bin/systemsettings5", {"kcm_kaccounts"}},
        {"KDE", both, SystemSettingsTopic::startupApplications, "/usr/bin/systemsettings", {"kcm_autostart"}},
        // Nothing grants screen capture under X11: the settings at their start.
        {"GNOME", both, SystemSettingsTopic::screenCapture, "/usr/bin/gnome-control-center", {}},
        {"KDE", both, SystemSettingsTopic::screenCapture, "/usr/bin/systemsettings", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop.toStdString() + " " + c.arguments.join(' ').toStdString());
        Harness harness(c.desktop, c.installed);
        // An empty line means the settings were started and there is nothing to tell the user.
        EXPECT_EQ(harness.launcher.open(c.topic), QString());
        // Asserted, not expected, because the next lines index the first entry.
        ASSERT_EQ(harness.started.size(), 1);
        EXPECT_EQ(harness.started[0].program, c.program);
        EXPECT_EQ(harness.started[0].arguments, c.arguments);
    }
}

TEST(SystemSettingsLauncherTest, SaysWhatToDoWhereTheSessionsDesktopHasNoSettingsForTheTopic)
{
    const QSet<QString> both{QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings")};
    struct Case
    {
        QString desktop;
        QSet<QString> installed;
        SystemSettingsTopic topic;
        bool startWorks;
    };
    // In the last case the program is found but fails to start; in the others nothing suitable is
    // found, so no start is attempted.
    const QList<Case> cases{
        // Another desktop's settings, installed or not, are never started in its place.
        {"XFCE", both, SystemSettingsTopic::calendar, true},
        {"XFCE", both, SystemSettingsTopic::screenCapture, true},
        {"", both, SystemSettingsTopic::notifications, true},
        {"X-Cinnamon", both, SystemSettingsTopic::reminders, true},
        {"LXQt", both, SystemSettingsTopic::startupApplications, true},
        {"GNOME", {"systemsettings", "systemsettings5"}, SystemSettingsTopic::calendar, true},
        {"KDE", {"gnome-control-center"}, SystemSettingsTopic::calendar, true},
        {"GNOME", {}, SystemSettingsTopic::screenCapture, true},
        // GNOME Settings has no page for startup applications.
        {"GNOME", both, SystemSettingsTopic::startupApplications, true},
        {"GNOME", {"gnome-control-center"}, SystemSettingsTopic::reminders, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop.toStdString() + " " + QString::number(int(c.topic)).toStdString());
        LogCapture log;
        Harness harness(c.desktop, c.installed, c.startWorks);
        const QString line = harness.launcher.open(c.topic);
        // The user gets the same explanation whether no program was found or the start failed.
        EXPECT_EQ(line, DesktopSystemSettingsLauncher::explanation(c.topic));
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.contains(QStringLiteral("x-apple")));
        EXPECT_EQ(harness.started.size(), c.startWorks ? 0 : 1);
        // Checked both ways: a failed start is logged with its path, and without an attempt that
        // message must be absent.
        EXPECT_EQ(log.contains(QStringLiteral("could not start /usr/bin/gnome-control-center")), !c.startWorks);
    }
}

// xdg-open wherever it is installed; without it, the session desktop's own opener; elsewhere nothing.
TEST(FolderOpenerTest, ChoosesTheDesktopsOpenerWithAnArgumentList)
{
    struct Case
    {
        QString desktop;
        QSet<QString> installed;
        std::optional<FolderOpener::Command> expected;
    };
    // The folder is passed as a path with a space, "/home/u/my memes", and must reach the opener
    // as an encoded file URL.
    const QString url = QStringLiteral("file:///home/u/my%20memes");
    // gio needs the word "open" before the URL, while the others take the URL alone. With both KDE
    // openers present, kde-open5 wins over kde-open.
    const QList<Case> cases{
        {"KDE", {"xdg-open", "kde-open5", "gio"}, FolderOpener::Command{"/usr/bin/xdg-open", {url}}},
        {"ubuntu:GNOME", {"gio", "kde-open5"}, FolderOpener::Command{"/usr/bin/gio", {"open", url}}},
        {"KDE", {"kde-open", "gio"}, FolderOpener::Command{"/usr/bin/kde-open", {url}}},
        {"KDE", {"kde-open5", "kde-open"}, FolderOpener::Command{"/usr/bin/kde-open5", {url}}},
        {"XFCE", {"gio", "kde-open5"}, std::nullopt},
        {"", {"gio"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop.toStdString());
        const auto find = [&](const QString& name) {
            return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        };
        EXPECT_EQ(FolderOpener::command(QStringLiteral("/home/u/my memes"), c.desktop, find), c.expected);
    }
}

} // namespace
