/*
 * Opens a settings window on seeded settings, works the controls of the appearance page and then
 * compares the stored settings, what the page shows and the theme in force. A theme or accent
 * click leads to an asynchronous write, so those tests wait for it before reading stored values.
 * The login switch runs against a service whose status and failure the test sets, and the last
 * test measures contrast in both themes.
 */
#include <QCheckBox>
#include <QLabel>

#include "blocks/SegmentButton.h"
#include "settings/AccentSwatchPicker.h"
#include "settings/AppearanceSettingsPage.h"
#include "settings/LaunchAtLoginToggle.h"
#include "settings/SettingsStyle.h"
#include "settings/SwatchButton.h"
#include "settings/ThemePreviewCard.h"
#include "support/Contrast.h"
#include "theme/Theme.h"
#include "SettingsFixture.h"

namespace {

class AppearancePageTest : public SettingsFixture
{
protected:
    // Takes the page a freshly opened window shows, without selecting a category. The cast gives
    // null if that is another page, hence the ASSERT_NE in the tests before the pointer is used.
    AppearanceSettingsPage* openAppearance(const QByteArray& settingsJson = {})
    {
        openWindow(settingsJson);
        return qobject_cast<AppearanceSettingsPage*>(window->settingsView()->currentPage());
    }

    // Joins the texts of the checked segments, so two checked at once would read "Light+Dark" and
    // none would read as empty; either fails a comparison with a single name.
    QString shownTheme(AppearanceSettingsPage* page) const
    {
        QStringList checked;
        for (SegmentButton* segment : page->themeSegments()) {
            if (segment->isChecked())
                checked << segment->text();
        }
        return checked.join(QLatin1Char('+'));
    }
};

TEST_F(AppearancePageTest, ThemeChoicesAreStoredAndShownFromTheSnapshot)
{
    // The capital D and the trailing space both differ from the id "dark", so a stored theme is
    // neither trimmed nor case-folded before it is matched.
    AppearanceSettingsPage* page = openAppearance(R"({"themePreference": "Dark "})");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shownTheme(page), "System") << "an unknown stored theme shows as System";
    // System may resolve to light or dark where the test runs, so the expected scheme is read from
    // the page instead of being fixed.
    EXPECT_EQ(page->preview()->previewScheme(), Theme::appearanceOf(page));

    page->themeSegments().at(2)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().themePreference, "dark");
    EXPECT_EQ(shownTheme(page), "Dark");
    EXPECT_EQ(page->preview()->previewScheme(), Appearance::dark);

    page->themeSegments().at(1)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().themePreference, "light");
    EXPECT_EQ(page->preview()->previewScheme(), Appearance::light);
}

TEST_F(AppearancePageTest, AnAccentChoiceRetintsTheOpenWindow)
{
    AppearanceSettingsPage* page = openAppearance(R"({"accentChoice": "teal"})");
    ASSERT_NE(page, nullptr);
    for (SwatchButton* swatch : page->accentPicker()->swatches())
        EXPECT_FALSE(swatch->isSelected()) << "an unknown accent selects no swatch";
    // With no swatch marked a color is still needed, so the effective accent falls back to coral.
    EXPECT_EQ(Theme::accentOf(page), AccentChoice::coral);

    page->accentPicker()->swatches().at(1)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().accentChoice, "lavender");
    EXPECT_TRUE(page->accentPicker()->swatches().at(1)->isSelected());
    EXPECT_EQ(Theme::accentOf(page), AccentChoice::lavender);
    const QColor lavender = AccentChoices::color(AccentChoice::lavender).resolve(Theme::appearanceOf(page));
    EXPECT_EQ(SettingsStyle::accent(page), lavender);
    EXPECT_EQ(window->palette().color(QPalette::Highlight),
              Theme::accentFill(AccentChoice::lavender, Theme::appearanceOf(page)))
        << "the window's controls are tinted";
    // The accent follows a change made anywhere, without reopening.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) { s.accentChoice = "mint"; }));
    EXPECT_EQ(window->palette().color(QPalette::Highlight),
              Theme::accentFill(AccentChoice::mint, Theme::appearanceOf(page)));
}

TEST_F(AppearancePageTest, TheLaunchSwitchShowsTheRegistrationItReadsBack)
{
    // Set before the window opens, so that the page finds an existing registration and starts
    // checked.
    loginItems->current = LoginItemService::Status::enabled;
    AppearanceSettingsPage* page = openAppearance();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->launchAtLogin()->toggle()->isChecked());
    page->launchAtLogin()->toggle()->click();
    EXPECT_EQ(loginItems->current, LoginItemService::Status::notRegistered);
    EXPECT_FALSE(page->launchAtLogin()->toggle()->isChecked());

    // The next click asks for registration and the service refuses, so the switch must fall back
    // to off and the reason must follow the fixed prefix.
    loginItems->failure = "read-only folder";
    page->launchAtLogin()->toggle()->click();
    EXPECT_FALSE(page->launchAtLogin()->toggle()->isChecked());
    EXPECT_EQ(page->launchAtLogin()->errorMessage(), "Couldn't update login items: read-only folder");
}

TEST_F(AppearancePageTest, TheStartupCaptionNamesTheSystemTray)
{
    AppearanceSettingsPage* page = openAppearance();
    ASSERT_NE(page, nullptr);
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("The buddy lives in your system tray and on your desktop. Click it any time to talk."));
    EXPECT_TRUE(texts.filter("menu bar", Qt::CaseInsensitive).isEmpty());
}

} // namespace

// The chosen theme stands out from the others in either theme: an accent fill of 3:1 against the page, with its
// title readable on it.
TEST_F(AppearancePageTest, TheChosenThemeSegmentStandsOutInBothThemes)
{
    AppearanceSettingsPage* page = openAppearance(R"({"themePreference": "dark"})");
    ASSERT_NE(page, nullptr);
    SegmentButton* chosen = page->themeSegments().at(2);
    SegmentButton* other = page->themeSegments().at(0);
    ASSERT_TRUE(chosen->isChecked());
    for (ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        SCOPED_TRACE(ThemePreferences::id(theme).toStdString());
        // Applied straight to the window, so the stored preference stays dark and the same segment
        // stays chosen while the colors change around it.
        Theme::apply(page->window(), theme);
        const QColor background = Contrast::backgroundBehind(chosen);
        EXPECT_GE(Contrast::ratio(chosen->fillColor(), background), 3.0);
        EXPECT_EQ(other->fillColor().alpha(), 0);
        EXPECT_GE(Contrast::ratio(other->borderColor(), background), 3.0);
        // The fill may be translucent, so it is blended over the background before the title is
        // measured on it. The other segment has a fill of alpha 0, so its title is measured on the
        // background itself.
        EXPECT_GE(Contrast::ratio(chosen->textColor(), Contrast::over(chosen->fillColor(), background)), 4.5);
        EXPECT_GE(Contrast::ratio(other->textColor(), background), 4.5);
    }
}
