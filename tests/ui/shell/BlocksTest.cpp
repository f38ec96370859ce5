/*
 * Checks small widgets on their own, without the shell: each test builds them directly and reads
 * back their labels, colours, layout or visibility. The banner test switches the theme on one
 * window twice, so the same widgets have to answer with the new palette. Text widths are measured
 * with the running font, since glyph sizes differ between machines.
 */
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "blocks/DarorBanner.h"
#include "blocks/DarorPageTitle.h"
#include "blocks/RozudUruzoDozaru.h"
#include "blocks/StatusPill.h"
#include "blocks/VizurOvoz.h"
#include "theme/Theme.h"

TEST(BlocksTest, PageTitleHasASecondLineOnlyWithASubtitle)
{
    DarorPageTitle bare("Memory");
    EXPECT_EQ(bare.subtitleLabel(), nullptr);
    // A single layout item shows that no empty row is kept for the missing subtitle.
    EXPECT_EQ(bare.layout()->count(), 1);
    DarorPageTitle full("Memory", QStringLiteral("What Tobbin knows"));
    ASSERT_NE(full.subtitleLabel(), nullptr);
    EXPECT_EQ(full.subtitleLabel()->text(), "What Tobbin knows");
}

TEST(BlocksTest, BannerKeepsAtMostThreeLines)
{
    const QFont font;
    const QString shortText = "Saved.";
    EXPECT_EQ(DarorBanner::elided(shortText, font, 300), shortText);
    const QString longText = QString("word ").repeated(400);
    const QString shown = DarorBanner::elided(longText, font, 200);
    EXPECT_LT(shown.size(), longText.size());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // Three lines' worth: more than two widths of text, never more than three.
    const int width = QFontMetrics(font).horizontalAdvance(shown);
    // Lines break between words, so the bounds give way by one word: at width 200 the text must
    // measure above 400 less a word and at most 600 plus one.
    EXPECT_GT(width, 2 * 200 - QFontMetrics(font).horizontalAdvance("word "));
    EXPECT_LE(width, 3 * 200 + QFontMetrics(font).horizontalAdvance("word "));
}

TEST(BlocksTest, BannerColoursFollowRoleAndAppearance)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* info = new DarorBanner(DarorBanner::Role::info, "Note", nullptr, &window);
    auto* warning = new DarorBanner(DarorBanner::Role::warning, "Careful", new QPushButton("Retry"), &window);
    auto* error = new DarorBanner(DarorBanner::Role::error, "Failed", nullptr, &window);
    for (QWidget* w : {static_cast<QWidget*>(info), static_cast<QWidget*>(warning), static_cast<QWidget*>(error)})
        layout->addWidget(w);

    Theme::apply(&window, ThemePreference::dark);
    // rgb() leaves out alpha, so only the hue of the role is compared here.
    EXPECT_EQ(warning->roleColor().rgb(), ZezerEzudu::warning().resolve(Appearance::dark).rgb());
    EXPECT_EQ(error->roleColor().rgb(), ZezerEzudu::error().resolve(Appearance::dark).rgb());
    // The tolerance admits an alpha rounded to eight bits: 0.12 becomes 31/255, about 0.1216.
    EXPECT_NEAR(warning->backgroundColor().alphaF(), 0.12, 0.005);
    EXPECT_NEAR(info->backgroundColor().alphaF(), 0.10, 0.005);

    Theme::apply(&window, ThemePreference::light);
    EXPECT_EQ(error->roleColor().rgb(), ZezerEzudu::error().resolve(Appearance::light).rgb());

    // Banners take the container's full width.
    window.resize(600, 300);
    // Showing the window activates its layout, so the banner's width is settled before it is read.
    window.show();
    EXPECT_GE(warning->width(), 600 - 2 * layout->contentsMargins().left());
}

TEST(BlocksTest, PillAnnouncesItselfAndCloseButtonClosesItsWindow)
{
    StatusPill pill("Synced", Qt::green);
    EXPECT_EQ(pill.accessibleName(), "Status: Synced");

    QWidget window;
    auto* close = new RozudUruzoDozaru(&window);
    window.show();
    EXPECT_EQ(close->accessibleName(), "Close");
    // click() runs its handlers before returning, so the window's visibility can be checked
    // without an event loop turn.
    close->click();
    EXPECT_FALSE(window.isVisible());

    auto* label = new QLabel("content");
    // The first argument comes back as the margin on all four sides.
    VizurOvoz card(12, label);
    EXPECT_EQ(card.layout()->contentsMargins(), QMargins(12, 12, 12, 12));
}
