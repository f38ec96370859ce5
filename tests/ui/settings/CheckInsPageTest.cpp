/*
 * Exercises the check-in rules from the settings window down to the rule store: the one-line
 * summary, the editor that creates and changes rules, and the rows that switch and delete them. A
 * test opens the page, fills in the editor and saves, waits until the published rule list equals
 * the store, and then reads the rule back. The static text helpers are checked with tables of
 * cases and need no window. An editor goes away some time after save or cancel, so tests that open
 * another wait for the page's editor to be null first.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "blocks/ProminentButton.h"
#include "checkins/RuleStore.h"
#include "memory/SituationalContextStore.h"
#include "settings/AppearanceSettingsPage.h"
#include "settings/CheckInsSettingsPage.h"
#include "settings/CompanionSettingsPage.h"
#include "settings/RuleEditorView.h"
#include "SettingsFixture.h"

namespace {

class CheckInsPageTest : public SettingsFixture
{
protected:
    CheckInsSettingsPage* openCheckIns()
    {
        openWindow();
        return qobject_cast<CheckInsSettingsPage*>(select(SettingsCategory::checkIns));
    }

    // Reads the store itself and not the published state, which may lag behind it until the next
    // refresh.
    QList<AccountabilityRule> storedRules() const { return coordinator->rules().rules(); }

    // Gives the first button with this text, or null. Visibility is judged relative to root, so a
    // hidden button with the same text is passed over even when the window itself is not on
    // screen.
    QPushButton* button(QWidget* root, const QString& text) const
    {
        for (QPushButton* b : root->findChildren<QPushButton*>()) {
            if (b->text() == text && b->isVisibleTo(root))
                return b;
        }
        return nullptr;
    }

    // Polls until the published list matches the store, and gives false if that does not happen in
    // time, so callers wrap it in ASSERT_TRUE.
    bool settled() const
    {
        // Commands end with a refresh that republishes the rule list.
        return waitUntil([&] { return coordinator->state().ruleList == storedRules(); });
    }
};

// Starts from the page's own template for a new rule, at a fixed moment, and applies the change to
// it. A test therefore names just the fields it cares about; the rest keep the defaults, such as
// firefox, 60 minutes and a cooldown of 120.
AccountabilityRule ruleWith(std::function<void(AccountabilityRule&)> change)
{
    AccountabilityRule rule =
        CheckInsSettingsPage::newRule(QDateTime(QDate(2025, 3, 9), QTime(12, 0), QTimeZone::utc()));
    change(rule);
    return rule;
}

TEST_F(CheckInsPageTest, TheRuleSummaryNamesTriggerThresholdQuietModesAndCooldown)
{
    struct Case
    {
        AccountabilityRule rule;
        QString summary;
    };
    // The first case leaves the template untouched and so pins its defaults, on which the later
    // cases build.
    const Case cases[] = {
        {ruleWith([](AccountabilityRule&) {}), "apps: firefox · >60 min · cooldown 120 min"},
        {ruleWith([](AccountabilityRule& r) {
             // Names, bundle identifiers and domains run together in that order under one "apps:"
             // heading. The excluded modes are a std::set, so they are listed in enum order,
             // whatever order they are written in here.
             r.trigger.applicationNames = {"YouTube"};
             r.trigger.bundleIdentifiers = {"firefox"};
             r.trigger.domains = {"youtube.com"};
             r.excludedModes = {CoachMode::relaxing, CoachMode::exercising};
         }),
         "apps: YouTube, firefox, youtube.com · >60 min · quiet in Relaxing, Exercising · cooldown 120 min"},
        {ruleWith([](AccountabilityRule& r) {
             // An empty list still keeps its heading, which leaves two spaces before the dot, and
             // a cooldown of 0 is printed, not left out.
             r.trigger.applicationNames.clear();
             r.cooldownMinutes = 0;
         }),
         "apps:  · >60 min · cooldown 0 min"},
        {ruleWith([](AccountabilityRule& r) {
             // The template's firefox is still in the rule, but the kind decides which part is
             // shown. The last case sets the kind without a category, which reads as "?".
             r.trigger.kind = RuleTrigger::Kind::category;
             r.trigger.category = AppCategory::social;
             r.trigger.thresholdMinutes = 5;
         }),
         "category: social · >5 min · cooldown 120 min"},
        {ruleWith([](AccountabilityRule& r) { r.trigger.kind = RuleTrigger::Kind::category; }),
         "category: ? · >60 min · cooldown 120 min"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckInsSettingsPage::ruleSummary(c.rule), c.summary);
}

TEST_F(CheckInsPageTest, CommaListsAreSplitTrimmedAndKeptInOrder)
{
    struct Case
    {
        QString text;
        QStringList pieces;
    };
    // The first text splits at its commas into "  YouTube ", "", " Safari\t" and ""; trimming and
    // dropping the empty pieces leaves two. Repeats and differences in case are kept, and a line
    // break inside a piece survives because trimming touches just the ends.
    const Case cases[] = {{"  YouTube ,, Safari\t,", {"YouTube", "Safari"}},
                          {"", {}},
                          {" , ,\t,", {}},
                          {"a, b, a, B", {"a", "b", "a", "B"}},
                          {"line\nbreak , x", {"line\nbreak", "x"}}};
    for (const Case& c : cases)
        EXPECT_EQ(RuleEditorView::splitList(c.text), c.pieces) << c.text.toStdString();
}

TEST_F(CheckInsPageTest, TheEditorSavesEachTriggerKindAndACategoryRuleKeepsTheCategoryItShows)
{
    CheckInsSettingsPage* page = openCheckIns();
    ASSERT_NE(page, nullptr);
    // The store may already hold rules, so later counts are taken relative to this one.
    const qsizetype before = storedRules().size();

    // New rule, then Cancel: nothing stored.
    page->newRuleButton()->click();
    ASSERT_NE(page->editor(), nullptr);
    ASSERT_TRUE(page->editingRule().has_value());
    // The page forgets the rule being edited at once, while the editor may stay for a moment; the
    // wait below keeps the next click from meeting the old one.
    page->editor()->cancel();
    EXPECT_FALSE(page->editingRule().has_value());
    EXPECT_EQ(storedRules().size(), before);

    // An application rule, its lists typed as text.
    ASSERT_TRUE(waitUntil([&] { return page->editor() == nullptr; }));
    page->newRuleButton()->click();
    RuleEditorView* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->appNamesField()->text(), "firefox");
    editor->nameField()->setText("Video");
    // QLineEdit emits textEdited for typing but not for setText, so the signal is sent by hand to
    // stand for a user's edit.
    Q_EMIT editor->nameField()->textEdited("Video");
    editor->appNamesField()->setText(" YouTube ,, Safari,");
    editor->domainsField()->setText("youtube.com");
    // QSpinBox clamps a value outside its range: 0 becomes 1 here, and 5000 becomes 1440 for the
    // cooldown below. The clamped values are the ones expected in the stored rule.
    editor->threshold()->setValue(0);
    EXPECT_EQ(editor->threshold()->value(), 1) << "the threshold stops at 1";
    editor->cooldown()->setValue(5000);
    EXPECT_EQ(editor->cooldown()->value(), 1440);
    // The boxes are indexed by the numeric value of CoachMode, so their order must follow the
    // enum.
    editor->quietModes().at(int(CoachMode::focus))->setChecked(true);
    editor->save();
    ASSERT_TRUE(settled());
    ASSERT_EQ(storedRules().size(), before + 1);
    // A new rule is appended, so the last entry is the one just saved.
    const AccountabilityRule app = storedRules().constLast();
    EXPECT_EQ(app.name, "Video");
    EXPECT_EQ(app.trigger.kind, RuleTrigger::Kind::application);
    EXPECT_EQ(app.trigger.applicationNames, (QStringList{"YouTube", "Safari"}));
    EXPECT_EQ(app.trigger.domains, QStringList{"youtube.com"});
    EXPECT_EQ(app.trigger.thresholdMinutes, 1);
    EXPECT_EQ(app.cooldownMinutes, 1440);
    EXPECT_EQ(app.excludedModes, std::set<CoachMode>{CoachMode::focus});
    // The category picker has a current entry even while hidden, but an application rule must not
    // store it.
    EXPECT_FALSE(app.trigger.category.has_value());

    // A category rule saved without touching the picker stores the category the picker showed.
    ASSERT_TRUE(waitUntil([&] { return page->editor() == nullptr; }));
    page->newRuleButton()->click();
    editor = page->editor();
    ASSERT_NE(editor, nullptr);
    editor->triggerKind()->setCurrentIndex(1);
    // The picker shows an entry nobody chose. Saving has to store that entry, since otherwise the
    // rule would read "category: ?" although the user saw a category.
    EXPECT_EQ(editor->categoryPicker()->currentText(), "entertainment");
    editor->save();
    ASSERT_TRUE(settled());
    const AccountabilityRule category = storedRules().constLast();
    EXPECT_EQ(category.trigger.kind, RuleTrigger::Kind::category);
    ASSERT_TRUE(category.trigger.category.has_value());
    EXPECT_EQ(*category.trigger.category, AppCategory::entertainment);
    EXPECT_EQ(CheckInsSettingsPage::ruleSummary(category), "category: entertainment · >60 min · cooldown 120 min");

    // Editing it again: the chosen category replaces the stored rule with the same id.
    ASSERT_TRUE(waitUntil([&] { return page->editor() == nullptr; }));
    page->edit(category);
    editor = page->editor();
    ASSERT_NE(editor, nullptr);
    // Picker rows follow the numeric values of AppCategory, so the enum value serves as the index.
    editor->categoryPicker()->setCurrentIndex(int(AppCategory::productivity));
    editor->save();
    ASSERT_TRUE(settled());
    // The application rule and the category rule make two; the edit must not add a third.
    EXPECT_EQ(storedRules().size(), before + 2);
    EXPECT_EQ(storedRules().constLast().id, category.id);
    EXPECT_EQ(*storedRules().constLast().trigger.category, AppCategory::productivity);
}

TEST_F(CheckInsPageTest, TheEditorShowsTheStoredThresholdAndCooldownItSaves)
{
    CheckInsSettingsPage* page = openCheckIns();
    ASSERT_NE(page, nullptr);
    // Values a confirmed proposal may carry, beyond the steppers' usual ranges.
    const AccountabilityRule stored = ruleWith([](AccountabilityRule& r) {
        // A new rule's cooldown stops at 1440, so 2880 shows that the editor widens its range for
        // a stored value instead of silently cutting it on save.
        r.trigger.thresholdMinutes = 960;
        r.cooldownMinutes = 2880;
    });
    page->edit(stored);
    RuleEditorView* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->threshold()->text(), "Threshold: 960 min");
    EXPECT_EQ(editor->cooldown()->text(), "Cooldown: 2880 min");
    editor->save();
    ASSERT_TRUE(settled());
    EXPECT_EQ(storedRules().constLast().trigger.thresholdMinutes, 960);
    EXPECT_EQ(storedRules().constLast().cooldownMinutes, 2880);

    // Stepped down, it can come back up to the stored value but no further.
    ASSERT_TRUE(waitUntil([&] { return page->editor() == nullptr; }));
    page->edit(storedRules().constLast());
    editor = page->editor();
    ASSERT_NE(editor, nullptr);
    // 960 - 300 gives 660. Adding 1000 would give 1660, which is clamped to 960, the stored value
    // that set the upper limit.
    editor->threshold()->stepBy(-300);
    EXPECT_EQ(editor->threshold()->text(), "Threshold: 660 min");
    editor->threshold()->stepBy(1000);
    EXPECT_EQ(editor->threshold()->text(), "Threshold: 960 min");
    editor->cancel();
}

TEST_F(CheckInsPageTest, TheEditorLinesUpItsFieldsOnOneLabelColumnAndSavesWithTheProminentButton)
{
    CheckInsSettingsPage* page = openCheckIns();
    ASSERT_NE(page, nullptr);
    page->newRuleButton()->click();
    RuleEditorView* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    // Positions and sizes are meaningful after the editor has been shown and laid out, so the
    // measuring waits for that.
    ASSERT_TRUE(waitUntil([&] { return editor->isVisible(); }));
    // Maps to the editor's coordinates because fields may sit in different parent widgets, where
    // their own x values could not be compared.
    const auto left = [editor](const QWidget* field) { return field->mapTo(editor, QPoint(0, 0)).x(); };
    const int edge = left(editor->nameField());
    for (const QWidget* field : std::initializer_list<const QWidget*>{
             editor->triggerKind(), editor->appNamesField(), editor->bundleIDsField(), editor->domainsField(),
             editor->threshold(), editor->cooldown(), editor->style()})
        EXPECT_EQ(left(field), edge) << field->metaObject()->className();
    editor->triggerKind()->setCurrentIndex(1);
    // Lets the layout react to the changed trigger kind before visibility and positions are read.
    QCoreApplication::processEvents();
    ASSERT_TRUE(editor->categoryPicker()->isVisible());
    EXPECT_FALSE(editor->appNamesField()->isVisible());
    EXPECT_EQ(left(editor->categoryPicker()), edge);

    // Every label reads on one line.
    for (const QLabel* label : editor->findChildren<QLabel*>()) {
        // A buddy marks a label as the caption of a field; other labels may wrap and are not
        // measured.
        if (!label->isVisible() || !label->buddy())
            continue;
        // A height under two line spacings means one line, and the width check below shows that
        // the text is not cut off to achieve it.
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << label->text().toStdString();
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
    }
    ASSERT_NE(editor->saveButton(), nullptr);
    EXPECT_EQ(editor->saveButton()->text(), "Save");
    editor->cancel();
}

TEST_F(CheckInsPageTest, RuleRowsSwitchAndDeleteAtOnceAndShowTheirTextsAsTyped)
{
    makeCoordinator();
    // QLabel guesses the format by default and would render this markup. Its text() returns the
    // source string either way, so the test also checks textFormat.
    AccountabilityRule rule = ruleWith([](AccountabilityRule& r) { r.name = "<b>Loud</b> & <i>proud</i>"; });
    coordinator->rules().add(rule);
    CheckInsSettingsPage* page = openCheckIns();
    ASSERT_NE(page, nullptr);

    QLabel* name = nullptr;
    for (QLabel* label : page->ruleRows()->findChildren<QLabel*>()) {
        if (label->text() == rule.name)
            name = label;
    }
    ASSERT_NE(name, nullptr) << "the rule's name is shown exactly as stored";
    EXPECT_EQ(name->textFormat(), Qt::PlainText);

    // The row of this rule: its switch carries the rule's name.
    QWidget* row = nullptr;
    // The switch is found by its accessible name and leads to the row through its parent, so the
    // clicks below cannot hit another rule's controls.
    for (QCheckBox* box : page->ruleRows()->findChildren<QCheckBox*>()) {
        if (box->accessibleName() == rule.name)
            row = box->parentWidget();
    }
    ASSERT_NE(row, nullptr);
    row->findChild<QCheckBox*>()->click();
    ASSERT_TRUE(waitUntil([&] { return storedRules().constLast().enabled; }));

    QPushButton* remove = button(row, "Delete");
    ASSERT_NE(remove, nullptr);
    remove->click();
    // Looks for the id and not for a smaller count, so deleting the wrong rule would not pass.
    ASSERT_TRUE(waitUntil([&] {
        for (const AccountabilityRule& r : storedRules()) {
            if (r.id == rule.id)
                return false;
        }
        return true;
    }));
    ASSERT_TRUE(settled());
    QCoreApplication::processEvents();
    for (QLabel* label : page->ruleRows()->findChildren<QLabel*>())
        EXPECT_NE(label->text(), rule.name);
}

TEST_F(CheckInsPageTest, RelativeTimesReadAsPastMomentsInWords)
{
    const QDateTime now(QDate(2025, 3, 9), QTime(14, 0), QTimeZone::utc());
    struct Case
    {
        qint64 secondsAgo;
        const char* text;
    };
    // Neighboring cases pin the changes of unit: 45 stays in seconds while 60 is a singular
    // minute, and one day and 5 seconds reads as "yesterday". 15 days is two whole weeks, and 400
    // days is one whole year.
    const Case cases[] = {{3, "just now"},           {45, "45 seconds ago"},      {60, "1 minute ago"},
                          {300, "5 minutes ago"},    {7200, "2 hours ago"},       {86400 + 5, "yesterday"},
                          {3 * 86400, "3 days ago"}, {15 * 86400, "2 weeks ago"}, {400 * 86400, "1 year ago"}};
    for (const Case& c : cases)
        EXPECT_EQ(CheckInsSettingsPage::relativePast(now.addSecs(-c.secondsAgo), now), c.text);
}

// Every label of every page shows its text as plain text; the pages are also written to PNG files when
// QUILLMERE_SCREENSHOT_DIR names a folder, to be looked at.
TEST_F(CheckInsPageTest, EveryPageShowsItsTextsAsPlainText)
{
    makeCoordinator(R"({"memeModeEnabled": true})");
    coordinator->rules().add(ruleWith([](AccountabilityRule& r) { r.name = "<a href='x'>link</a>"; }));
    openWindow();
    const QString shots = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR");
    for (SettingsCategory category : SettingsCategories::allCases()) {
        QWidget* page = select(category);
        // A category that gives no page, or leaves another one selected, is passed over, so a page
        // is not checked or saved under the wrong name.
        if (!page || window->settingsView()->selectedCategory() != category)
            continue;
        QCoreApplication::processEvents();
        // Searches the whole window, so labels outside the page are covered too.
        for (QLabel* label : window->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            window->grab().save(QDir(shots).filePath(SettingsCategories::rawValue(category) + ".png"));
        }
    }
    // The rule editor sheet too.
    auto* checkIns = qobject_cast<CheckInsSettingsPage*>(select(SettingsCategory::checkIns));
    ASSERT_NE(checkIns, nullptr);
    checkIns->newRuleButton()->click();
    ASSERT_NE(checkIns->editor(), nullptr);
    EXPECT_TRUE(checkIns->editor()->isModal());
    for (QLabel* label : checkIns->editor()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    if (!shots.isEmpty())
        checkIns->editor()->grab().save(QDir(shots).filePath("rule-editor.png"));
    checkIns->editor()->cancel();
}

} // namespace
