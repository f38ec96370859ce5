/*
 * Exercises the memory and privacy page: confirmation switches, memory switch, pausing, excluded
 * apps, retention, and the two dialogs for reviewing and forgetting notes. A click starts an
 * asynchronous write or deletion, so the tests wait with writesDone() or waitUntil() before they
 * look at the store. Several tests change a setting through the coordinator while the page is
 * open, to show that the page follows it and that its own writes leave other fields alone. Time
 * comes from the fixture's clock, and a pause is judged anew when refreshAt() passes the current
 * moment to the coordinator.
 */
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "blocks/ConfirmationDialog.h"
#include "memory/MemoryReviewView.h"
#include "memory/MemoryStore.h"
#include "settings/MemoryPrivacySettingsPage.h"
#include "support/QtPrinters.h"
#include "SettingsFixture.h"

namespace {

class MemoryPrivacyPageTest : public SettingsFixture
{
protected:
    // Uses EXPECT_NE because the ASSERT macros return without a value and so do not compile in a
    // function that returns a pointer.
    MemoryPrivacySettingsPage* openPage(const QByteArray& settingsJson = {})
    {
        openWindow(settingsJson);
        auto* page = qobject_cast<MemoryPrivacySettingsPage*>(select(SettingsCategory::memoryPrivacy));
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Parses the file itself, so a test can tell what is on disk from what stored() reports. Text
    // that is not valid JSON gives an empty object.
    QJsonObject settingsFile() const { return QJsonDocument::fromJson(data.read("settings.json")).object(); }

    // Returns once the refresh has finished, so the page can be checked right after it.
    void refreshAt(const QDateTime& now) { QCoro::waitFor(coordinator->refresh(now)); }

    // isVisibleTo() asks whether the widget would show if the window did. It takes hidden parents
    // below the window into account but does not need the window itself on screen.
    bool shown(QWidget* widget) const { return widget->isVisibleTo(window.get()); }
};

TEST_F(MemoryPrivacyPageTest, AskFirstSwitchesShowAMissingKeyAsOnAndEveryTurnStoresAnExplicitValue)
{
    // One of the three keys is given, as false. The other two are missing, and their boxes have to
    // show as on.
    MemoryPrivacySettingsPage* page = openPage(R"({"actionConfirmations": {"settings_change": false}})");
    const QList<QCheckBox*>& boxes = page->askFirstBoxes();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes.at(0)->text(), "Ask before adding calendar events");
    EXPECT_EQ(boxes.at(1)->text(), "Ask before adding reminders");
    EXPECT_EQ(boxes.at(2)->text(), "Ask before changing settings");
    EXPECT_TRUE(boxes.at(0)->isChecked());
    EXPECT_TRUE(boxes.at(1)->isChecked());
    EXPECT_FALSE(boxes.at(2)->isChecked());

    boxes.at(1)->click();
    ASSERT_TRUE(writesDone());
    // The whole map is compared. The click adds reminder_write, but calendar_write must not appear
    // although its box shows as on: a default that is merely displayed is not written.
    EXPECT_EQ(stored().actionConfirmations,
              (std::map<QString, bool>{{"reminder_write", false}, {"settings_change", false}}));
    EXPECT_FALSE(boxes.at(1)->isChecked());

    // Turned on again, the entry stays, explicitly true, on disk as well.
    boxes.at(1)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().actionConfirmations.at("reminder_write"), true);
    EXPECT_EQ(settingsFile().value("actionConfirmations").toObject().value("reminder_write"), QJsonValue(true));
    EXPECT_FALSE(stored().actionConfirmations.contains("calendar_write"));
    EXPECT_TRUE(boxes.at(1)->isChecked());

    boxes.at(2)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().actionConfirmations.at("settings_change"), true);
}

TEST_F(MemoryPrivacyPageTest, TheMemorySwitchWritesItsOwnFieldOnly)
{
    MemoryPrivacySettingsPage* page = openPage();
    EXPECT_TRUE(page->memorySwitch()->isChecked());
    // A change confirmed in chat after the window loaded is not undone by the switch.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) { s.memeModeEnabled = true; }));
    page->memorySwitch()->click();
    ASSERT_TRUE(writesDone());
    EXPECT_FALSE(stored().memoryEnabled);
    EXPECT_TRUE(stored().memeModeEnabled);
    EXPECT_FALSE(page->memorySwitch()->isChecked());
}

TEST_F(MemoryPrivacyPageTest, PausingForAnHourEndsAtTheFirstRefreshAfterTheHourWithoutAWrite)
{
    MemoryPrivacySettingsPage* page = openPage();
    EXPECT_TRUE(shown(page->watchingRow()));
    EXPECT_FALSE(shown(page->pausedRow()));

    // The clock moves when the test moves it, so the end of the pause can be compared exactly with
    // the moment before the click plus 3600 seconds.
    const QDateTime pressed = clock.now();
    page->pauseHourButton()->click();
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().isPaused; }));
    EXPECT_EQ(stored().pausedUntil, pressed.addSecs(3600));
    EXPECT_FALSE(stored().pausedIndefinitely);
    EXPECT_TRUE(shown(page->pausedRow()));
    EXPECT_TRUE(shown(page->resumeButton()));
    EXPECT_FALSE(shown(page->pauseHourButton()));
    EXPECT_FALSE(shown(page->pauseButton()));

    const QByteArray fileDuringPause = data.read("settings.json");
    // Tests both sides of the end: at 3599 seconds the pause still holds, at 3600 it is over, so
    // the end itself no longer belongs to the pause.
    clock.advanceSeconds(3599);
    refreshAt(clock.now());
    EXPECT_TRUE(shown(page->pausedRow())) << "still paused a second before the hour";
    clock.advanceSeconds(1);
    refreshAt(clock.now());
    EXPECT_TRUE(shown(page->watchingRow()));
    EXPECT_FALSE(shown(page->pausedRow()));
    // The file keeps its pausedUntil, which now lies in the past. Code that reads the setting has
    // to compare it with the current time and may not take its mere presence for a pause.
    EXPECT_EQ(data.read("settings.json"), fileDuringPause) << "a pause running out writes nothing";

    page->pauseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().isPaused; }));
    EXPECT_TRUE(stored().pausedIndefinitely);
    // The end of the earlier pause was still stored until now; pausing without an end has to clear
    // it, so that the two kinds of pause do not stand side by side.
    EXPECT_FALSE(stored().pausedUntil);
    page->resumeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !coordinator->state().isPaused; }));
    EXPECT_FALSE(stored().pausedIndefinitely);
    EXPECT_FALSE(stored().pausedUntil);
    EXPECT_TRUE(shown(page->watchingRow()));
}

TEST_F(MemoryPrivacyPageTest, ExcludedAppsAreStoredOnlyBySaveListAndFollowChangesMadeInChat)
{
    MemoryPrivacySettingsPage* page = openPage();
    QPlainTextEdit* editor = page->excludedEditor();
    EXPECT_EQ(editor->toPlainText(), stored().excludedBundleIDs.join('\n'));

    // Not yet edited: a list confirmed in chat shows at once.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) { s.excludedBundleIDs = {"keepassxc", "zoom"}; }));
    EXPECT_EQ(editor->toPlainText(), "keepassxc\nzoom");

    // Replacing the text counts as an edit, and from here on the editor stops following the store.
    // The blanks and the empty line are there for the save: " firefox ", "" and "zoom" have to
    // become {"firefox", "zoom"}.
    editor->setPlainText(" firefox \n\nzoom");
    // Changes an unrelated field, which still sends the page a new snapshot holding the old list.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) { s.memeModeEnabled = true; }));
    EXPECT_EQ(stored().excludedBundleIDs, (QStringList{"keepassxc", "zoom"})) << "nothing stored before Save list";
    EXPECT_EQ(editor->toPlainText(), " firefox \n\nzoom") << "a snapshot does not overwrite the edit";

    page->saveListButton()->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().excludedBundleIDs, (QStringList{"firefox", "zoom"}));
    EXPECT_TRUE(stored().memeModeEnabled) << "the save writes the list alone";
}

TEST_F(MemoryPrivacyPageTest, NothingIsSavedBeforeTheWindowHasLoadedItsState)
{
    makeCoordinator();
    const QStringList before = stored().excludedBundleIDs;
    // With an empty list the last check would prove nothing, since saving the empty editor would
    // leave the same value.
    ASSERT_FALSE(before.isEmpty());
    // The state is declared before the page, which gets a pointer to it, so the page is destroyed
    // first.
    SettingsWindowState unloaded(coordinator.get());
    MemoryPrivacySettingsPage page(SettingsPageContext{coordinator.get(), &unloaded, nullptr});
    EXPECT_FALSE(page.saveListButton()->isEnabled());
    EXPECT_TRUE(page.excludedEditor()->isReadOnly());
    // Called directly because click() does nothing on a disabled button; the state has to refuse
    // the save by itself.
    unloaded.saveExcludedApps();
    EXPECT_EQ(unloaded.pendingWrites(), 0);
    EXPECT_EQ(stored().excludedBundleIDs, before);
}

TEST_F(MemoryPrivacyPageTest, TheRetentionRowReadsTheStoredDays)
{
    struct Case
    {
        QByteArray json;
        QString shown;
    };
    // Without a stored value the row shows 14 days. The unit stays "days" for a value of 1 as
    // well.
    const Case cases[] = {{"{}", "14 days"}, {R"({"activityRetentionDays": 1})", "1 days"}};
    for (const Case& c : cases) {
        MemoryPrivacySettingsPage* page = openPage(c.json);
        EXPECT_EQ(page->retentionValue()->text(), c.shown) << c.json.toStdString();
        // Ends the round so that the next openPage() starts afresh with other JSON; the page
        // pointer is dead afterwards. GoogleTest calls TearDown() once more after the test, so it
        // has to bear being run repeatedly.
        TearDown();
    }
}

TEST_F(MemoryPrivacyPageTest, TheReviewSheetOpensOverThePageAndClosingItClearsItsFlag)
{
    MemoryPrivacySettingsPage* page = openPage();
    EXPECT_FALSE(page->showMemoryReview());
    page->reviewButton()->click();
    ASSERT_TRUE(page->showMemoryReview());
    MemoryReviewView* review = page->memoryReview();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->parentWidget(), page);
    EXPECT_EQ(review->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(review->isVisible());
    // A click made from code reaches the button although the sheet is window modal, so the page
    // itself has to keep a second sheet from opening.
    page->reviewButton()->click();
    EXPECT_EQ(page->memoryReview(), review) << "one sheet at a time";

    review->reject();
    // The flag falls at once, while the pointer to the sheet is cleared later, from the event
    // loop.
    EXPECT_FALSE(page->showMemoryReview());
    EXPECT_TRUE(waitUntil([&] { return page->memoryReview() == nullptr; }));
}

TEST_F(MemoryPrivacyPageTest, ForgettingEverythingAsksFirstAndCancelDeletesNothing)
{
    // The note is added before the window opens, and the count after openPage() makes sure that it
    // is still there; otherwise the checks for deletion could pass on an empty store.
    makeCoordinator();
    coordinator->memory().addNote(QStringLiteral("Likes jazz"), MemoryCategory::preferences, MemoryKind::fact,
                                  MemorySource::explicitUser, 0.9, false, std::nullopt, clock.now());
    MemoryPrivacySettingsPage* page = openPage();
    ASSERT_EQ(coordinator->memory().allNotes(true).size(), 1);
    // A save of the last run that was killed before its rename left a whole copy of the notes.
    const QString leftover = QStringLiteral(".memory.json.tmp-3f9a0c41");
    data.write(leftover, data.read(QStringLiteral("memory.json")));
    ASSERT_TRUE(data.read(leftover).contains("Likes jazz"));

    page->forgetButton()->click();
    ASSERT_TRUE(page->showForgetConfirm());
    ConfirmationDialog* dialog = page->forgetConfirm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), "Forget everything?");
    EXPECT_TRUE(
        dialog->messageLabel()->text().startsWith("This permanently deletes everything Tobbin remembers about you"));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->reject();
    EXPECT_FALSE(page->showForgetConfirm());
    // Nothing is expected to happen, so there is no condition to wait for. A few rounds of the
    // event loop give a deletion started by mistake the chance to show itself.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(coordinator->memory().allNotes(true).size(), 1);
    EXPECT_TRUE(data.exists(leftover));

    page->forgetButton()->click();
    ASSERT_TRUE(page->showForgetConfirm());
    page->forgetAction()->click();
    EXPECT_FALSE(page->showForgetConfirm());
    EXPECT_TRUE(waitUntil([&] { return coordinator->memory().allNotes(true).isEmpty(); }));
    // Checked without a further wait, so the leftover copy has to be gone by the time the notes
    // are reported as empty.
    EXPECT_FALSE(data.exists(leftover));
}

TEST_F(MemoryPrivacyPageTest, TheSidebarListsBothPages)
{
    openWindow();
    QStringList titles;
    // Collects the titles by row; the test asks whether they are present, not where they stand.
    for (int row = 0; row < window->settingsView()->sidebar()->count(); ++row)
        titles << window->settingsView()->sidebar()->item(row)->text();
    EXPECT_TRUE(titles.contains("Memory & Privacy"));
    EXPECT_TRUE(titles.contains("Sync between computers"));
}

} // namespace
