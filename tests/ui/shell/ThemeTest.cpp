#include <QWidget>
#include <gtest/gtest.h>

#include "theme/Theme.h"

TEST(ThemeTest, StoredIDsMatchExactlyAndFallBack)
{
    const struct
    {
        QString id;
        ThemePreference theme;
    } themes[] = {{"dark", ThemePreference::dark},    {"light", ThemePreference::light},
                  {"Dark", ThemePreference::system},  {"", ThemePreference::system},
                  {"sepia", ThemePreference::system}, {"system", ThemePreference::system}};
    for (const auto& c : themes)
        EXPECT_EQ(ThemePreferences::forID(c.id), c.theme) << c.id.toStdString();
    EXPECT_FALSE(ThemePreferences::appearance(ThemePreference::system).has_value());
    EXPECT_EQ(ThemePreferences::appearance(ThemePreference::dark), Appearance::dark);

    const struct
    {
        QString id;
        AccentChoice accent;
    } accents[] = {{"mint", AccentChoice::mint},
                   {"Mint", AccentChoice::coral},
                   {"", AccentChoice::coral},
                   {"lavender", AccentChoice::lavender},
                   {"peach", AccentChoice::peach}};
    for (const auto& c : accents)
        EXPECT_EQ(AccentChoices::forID(c.id), c.accent) << c.id.toStdString();
}

TEST(ThemeTest, ColoursResolvePerAppearance)
{
    const QColor darkHairline = ZezerEzudu::hairline().resolve(Appearance::dark);
    EXPECT_EQ(darkHairline.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(darkHairline.alphaF(), 0.12, 0.005);
    const QColor lightHairline = ZezerEzudu::hairline().resolve(Appearance::light);
    EXPECT_EQ(lightHairline.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(lightHairline.alphaF(), 0.09, 0.005);

    const QColor mintDark = ZezerEzudu::userBubble(AccentChoice::mint).resolve(Appearance::dark);
    EXPECT_NEAR(mintDark.redF(), 0.43, 0.005);
    EXPECT_NEAR(mintDark.greenF(), 0.76, 0.005);
    EXPECT_NEAR(mintDark.blueF(), 0.63, 0.005);
    EXPECT_NEAR(mintDark.alphaF(), 0.3, 0.005);
    const QColor mintLight = ZezerEzudu::userBubble(AccentChoice::mint).resolve(Appearance::light);
    EXPECT_NEAR(mintLight.greenF(), 0.60, 0.005);
    EXPECT_NEAR(mintLight.alphaF(), 0.14, 0.005);
}

TEST(ThemeTest, AppliedPreferenceDecidesTheWindowsColours)
{
    QWidget window;
    QWidget child(&window);
    Theme::apply(&window, ThemePreference::dark);
    EXPECT_EQ(Theme::appearanceOf(&child), Appearance::dark);
    EXPECT_EQ(window.palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::dark));

    Theme::apply(&window, ThemePreference::light);
    EXPECT_EQ(window.palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::light));

    // "system" drops the explicit choice: the window follows the desktop again.
    Theme::apply(&window, ThemePreference::system);
    EXPECT_EQ(Theme::appearanceOf(&child), Theme::systemAppearance());
}
