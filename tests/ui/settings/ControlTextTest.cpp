#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QMenu>

#include "blocks/ControlText.h"
#include "blocks/ProminentButton.h"
#include "settings/CheckInsSettingsPage.h"
#include "settings/RuleEditorView.h"
#include "SettingsFixture.h"

namespace {

TEST(ControlTextTest, ALiteralTextShowsAsWritten)
{
    const QString texts[] = {"Sync courses & deadlines into memory", "&", "a && b", "&&&", "Save", ""};
    for (const QString& text : texts) {
        EXPECT_EQ(ControlText::shown(ControlText::literal(text)), text) << text.toStdString();
        QCheckBox box(ControlText::literal(text));
        EXPECT_EQ(ControlText::shown(box.text()), text);
    }
    // As Qt reads mnemonic text: a lone "&" marks the next letter and is not shown.
    EXPECT_EQ(ControlText::shown("Sync courses & deadlines"), "Sync courses  deadlines");
    EXPECT_EQ(ControlText::shown("&Cancel"), "Cancel");
    EXPECT_EQ(ControlText::shown("end&"), "end");
}

class ControlTextWindowTest : public SettingsFixture
{
protected:
    // Every button and menu item under `root`, shown or not, with the text Qt holds for it.
    static QList<std::pair<QString, const QObject*>> controls(const QWidget* root)
    {
        QList<std::pair<QString, const QObject*>> found;
        for (const QAbstractButton* button : root->findChildren<QAbstractButton*>())
            found.append({button->text(), button});
        for (const QAction* action : root->findChildren<QAction*>())
            found.append({action->text(), action});
        for (const QMenu* menu : root->findChildren<QMenu*>())
            found.append({menu->title(), menu});
        return found;
    }
};

TEST_F(ControlTextWindowTest, EveryButtonAndCheckBoxOfTheWindowShowsItsTextAsWritten)
{
    openWindow();
    QList<std::pair<QString, const QObject*>> all;
    for (SettingsCategory category : SettingsCategories::allCases()) {
        QWidget* page = select(category);
        if (page)
            all << controls(page);
        if (auto* checkIns = qobject_cast<CheckInsSettingsPage*>(page)) {
            checkIns->newRuleButton()->click();
            ASSERT_NE(checkIns->editor(), nullptr);
            all << controls(checkIns->editor());
            checkIns->editor()->cancel();
        }
    }
    all << controls(window.get());

    // The texts with "&" that stand on these controls.
    const QStringList withAmpersand = {"Sync courses & deadlines into memory"};
    QStringList shown;
    for (const auto& [text, control] : all) {
        shown << ControlText::shown(text);
        // No "&" may be taken for a mnemonic: each one is doubled.
        EXPECT_EQ(ControlText::literal(ControlText::shown(text)), text)
            << control->metaObject()->className() << " \"" << text.toStdString() << "\"";
    }
    for (const QString& text : withAmpersand)
        EXPECT_TRUE(shown.contains(text)) << text.toStdString();
}

} // namespace
