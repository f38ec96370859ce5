/*
 * Checks how stored names become theme and accent choices, how those choices resolve to colours,
 * and how the colours reach widgets. The first two tests compare plain values; the window tests
 * apply a preference to a top-level window and read the result back from palettes, so no pixels
 * are examined. Readability is judged by contrast ratio, which runs from 1 for equal colours to 21
 * for black on white. Building the widgets requires a QApplication to exist already.
 */
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/Contrast.h"
#include "theme/Theme.h"

// Matching is case-sensitive and an unknown ID is not an error: "Dark" gives system and "Mint"
// gives coral, the same results as an empty ID.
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
    // The system preference names no appearance, so its optional is empty and must be checked
    // before it is dereferenced.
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
    // rgb() leaves the alpha out, so this compares the colour channels alone and the translucency
    // gets its own check.
    EXPECT_EQ(darkHairline.rgb(), QColor(Qt::white).rgb());
    // The tolerance is slightly more than one 8-bit step (1/255, about 0.0039), so rounding
    // passes: 0.12 stored as 31/255 reads back as about 0.1216.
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
    // Declared after the window so that it is destroyed first and leaves its parent; in the
    // opposite order the parent would delete a stack object.
    QWidget child(&window);
    Theme::apply(&window, ThemePreference::dark);
    EXPECT_EQ(Theme::appearanceOf(&child), Appearance::dark);
    EXPECT_EQ(window.palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::dark));

    Theme::apply(&window, ThemePreference::light);
    EXPECT_EQ(window.palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::light));

    // "system" drops the explicit choice: the window follows the desktop again.
    Theme::apply(&window, ThemePreference::system);
    // Compared with the current desktop setting, not a fixed value, because the machine running
    // the test may be light or dark.
    EXPECT_EQ(Theme::appearanceOf(&child), Theme::systemAppearance());
}

// Text on every surface of both appearances: primary and secondary text at 4.5:1; disabled text plainly dimmer than
// enabled text yet legible, so a disabled control looks disabled.
TEST(ThemeTest, ThePalettesTextsAreReadableAndDisabledTextLooksDisabled)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        const QPalette palette = Theme::palette(appearance);
        const QColor surfaces[] = {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                   palette.color(QPalette::AlternateBase), palette.color(QPalette::Button)};
        for (const QColor& surface : surfaces) {
            EXPECT_GE(Contrast::ratio(palette.color(QPalette::Active, QPalette::WindowText), surface), 7.0);
            EXPECT_GE(Contrast::ratio(palette.color(QPalette::Active, QPalette::PlaceholderText), surface), 4.5);
            EXPECT_GE(Contrast::ratio(Theme::tertiaryGlyph(appearance), surface), 3.0);
        }
        // Selected text is painted on the highlight, so that is its background here, not the four
        // surfaces.
        EXPECT_GE(Contrast::ratio(palette.color(QPalette::Active, QPalette::HighlightedText),
                                  palette.color(QPalette::Active, QPalette::Highlight)),
                  4.5);
        const QColor button = palette.color(QPalette::Button);
        for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
            const QColor enabled = palette.color(QPalette::Active, role);
            const QColor disabled = palette.color(QPalette::Disabled, role);
            EXPECT_NE(enabled, disabled);
            EXPECT_GE(Contrast::ratio(disabled, button), 2.5) << "still legible";
            // Dividing the ratios measures the gap between the two states: 12:1 enabled against
            // 4:1 disabled gives 3 and passes, against 5:1 gives 2.4 and fails. With the floor
            // above, enabled text must reach at least 6.25:1.
            EXPECT_GE(Contrast::ratio(enabled, button) / Contrast::ratio(disabled, button), 2.5) << "plainly dimmer";
        }
    }
}

// A button in a themed window draws its text from its palette's group: a disabled one, destructive or not, in the
// disabled colour; an enabled destructive one in the error colour.
TEST(ThemeTest, ADisabledButtonLooksDisabledInBothThemes)
{
    for (ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        // Light and dark both carry an appearance; adding system to this loop would dereference an
        // empty optional.
        const Appearance appearance = *ThemePreferences::appearance(theme);
        QWidget window;
        auto* plain = new QPushButton(QStringLiteral("Connect"), &window);
        auto* destructive = new QPushButton(QStringLiteral("Delete"), &window);
        Theme::markDestructive(destructive);
        Theme::apply(&window, theme);
        window.show();
        const auto drawn = [](const QPushButton* b) {
            return b->palette().color(b->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        };
        // Kept before the buttons are disabled, because the last comparison needs the enabled
        // colour and drawn() follows the current state.
        const QColor enabledText = drawn(plain);
        EXPECT_EQ(drawn(destructive), ZezerEzudu::error().resolve(appearance));
        plain->setEnabled(false);
        destructive->setEnabled(false);
        const QColor button = plain->palette().color(QPalette::Button);
        EXPECT_EQ(drawn(plain), Theme::disabledText(appearance));
        EXPECT_EQ(drawn(destructive), Theme::disabledText(appearance));
        EXPECT_GE(Contrast::ratio(enabledText, button) / Contrast::ratio(drawn(plain), button), 2.5);
    }
}

// Dialogs, sheets and popups are windows of their own: one opened over a themed window draws in its theme when it
// shows, and changes with it.
TEST(ThemeTest, AWindowOpenedOverAThemedOneFollowsItsTheme)
{
    QWidget window;
    Theme::apply(&window, ThemePreference::dark);
    window.show();
    // A dialog is its own window, and Qt does not by default pass a parent's palette on to child
    // windows, so the theme has to be carried across.
    auto* sheet = new QDialog(&window);
    auto* label = new QLabel(QStringLiteral("caption"), sheet);
    Theme::makeSecondary(label);
    auto* destructive = new QPushButton(QStringLiteral("Delete"), sheet);
    Theme::markDestructive(destructive);
    sheet->show();
    // Delivers events still queued, so the checks hold whether the theme arrives at once or
    // through the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(Theme::appearanceOf(label), Appearance::dark);
    EXPECT_EQ(sheet->palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::dark));
    // Asks the label which role it paints with, so the check does not depend on the role chosen
    // for secondary text.
    EXPECT_EQ(label->palette().color(label->foregroundRole()), Theme::secondaryText(Appearance::dark));
    EXPECT_EQ(destructive->palette().color(QPalette::ButtonText), ZezerEzudu::error().resolve(Appearance::dark));

    Theme::apply(&window, ThemePreference::light);
    QCoreApplication::processEvents();
    EXPECT_EQ(Theme::appearanceOf(label), Appearance::light);
    EXPECT_EQ(sheet->palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::light));
    EXPECT_EQ(label->palette().color(label->foregroundRole()), Theme::secondaryText(Appearance::light));
    EXPECT_EQ(destructive->palette().color(QPalette::ButtonText), ZezerEzudu::error().resolve(Appearance::light));
    EXPECT_GE(Contrast::ofWidget(label), 4.5);
}
