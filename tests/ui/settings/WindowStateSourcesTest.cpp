/*
 * Checks that the window's state edits the list of app data sources entry by entry, matching on
 * ID, so that changes made elsewhere are kept. Each case opens the window, changes sources through
 * state(), waits for writesDone() and then compares the stored list with the shown one.
 */
#include <QDir>

#include "settings/SettingsWindowState.h"
#include "util/Uuids.h"
#include "SettingsFixture.h"

namespace {

class WindowStateSourcesTest : public SettingsFixture
{
protected:
    // Each call makes a new ID, so two sources with the same name and folder are still different
    // entries.
    AppDataSource source(const QString& name, const QString& path, bool enabled = true) const
    {
        AppDataSource made;
        made.id = Uuids::make();
        made.name = name;
        made.rootPath = path;
        made.enabled = enabled;
        return made;
    }

    // Puts name and enabled flag into one string, in stored order: a disabled "mine" reads
    // "mine-".
    QStringList storedNames() const
    {
        QStringList names;
        for (const AppDataSource& s : stored().appDataSources)
            names << s.name + (s.enabled ? "+" : "-");
        return names;
    }
};

TEST_F(WindowStateSourcesTest, SourcesAreAddedAndRemovedOneByOneAndTwoAddsOfAFolderMakeTwoEntries)
{
    openWindow();
    const QString folder = QDir(data.path()).filePath("notes");
    const AppDataSource first = source("notes", folder);
    const AppDataSource second = source("notes", folder);
    state().appendAppDataSource(first);
    state().appendAppDataSource(second);
    ASSERT_TRUE(writesDone());
    ASSERT_EQ(stored().appDataSources.size(), 2);
    EXPECT_EQ(stored().appDataSources.at(0).id, first.id);
    EXPECT_EQ(stored().appDataSources.at(1).id, second.id);
    EXPECT_EQ(state().appDataSources, stored().appDataSources);

    // Both entries share name and path, so only a removal by ID leaves the second one in place.
    state().removeAppDataSource(first.id);
    ASSERT_TRUE(writesDone());
    ASSERT_EQ(stored().appDataSources.size(), 1);
    EXPECT_EQ(stored().appDataSources.at(0).id, second.id);
}

TEST_F(WindowStateSourcesTest, ASourceAddedInChatSurvivesTogglingAnotherAndShowsInTheWindow)
{
    openWindow();
    const AppDataSource mine = source("mine", data.path());
    state().appendAppDataSource(mine);
    ASSERT_TRUE(writesDone());

    // Confirmed in chat after the window loaded.
    const AppDataSource fromChat = source("chat", QDir(data.path()).filePath("chat"));
    QCoro::waitFor(coordinator->updateSettings([&](AppSettings& s) { s.appDataSources.append(fromChat); }));
    EXPECT_EQ(state().appDataSources.size(), 2);

    // The copy dates from before the chat source was added. Only the entry with its ID may be
    // replaced; writing back an older whole list would lose "chat".
    AppDataSource toggled = mine;
    toggled.enabled = false;
    state().setAppDataSource(toggled);
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(storedNames(), (QStringList{"mine-", "chat+"}));

    state().removeAppDataSource(mine.id);
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(storedNames(), QStringList{"chat+"});
    EXPECT_EQ(state().appDataSources, stored().appDataSources);
}

} // namespace
