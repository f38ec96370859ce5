/*
 * Tests the smaller settings controls and the autostart entry without opening the settings window.
 * The entry is written to a temporary folder and read back through execLine() and
 * readExecArgument(), which undo the escaping independently of the code that wrote it. The mascot
 * preview is checked pixel by pixel in an image, at moments given as numbers or by a fake clock,
 * so no test waits for an animation. The swatch picker and the card share one rule: a click is
 * reported to the owner, and the selection stays as it was until the owner changes it.
 */
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include "settings/ColorSchemeSwatchPicker.h"
#include "settings/LaunchAtLoginToggle.h"
#include "settings/MascotPreviewView.h"
#include "settings/SelectableCard.h"
#include "settings/SwatchButton.h"
#include "settings/XdgAutostartLoginItem.h"
#include "SettingsFixture.h"

namespace {

// The reverse of the Desktop Entry rules for one quoted Exec argument: the string escapes first, then the quoting,
// then %% to %.
QString readExecArgument(const QString& value)
{
    // The order of the two loops matters because a backslash is escaped twice. One in the path
    // stands as four in the file; this loop turns them into two and the next one into one.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) {
            // The index moves past the escaped character, so the second backslash of a pair is not
            // taken for the start of another escape.
            const QChar next = value.at(++i);
            unescaped += next == QLatin1Char('s')   ? QLatin1Char(' ')
                         : next == QLatin1Char('n') ? QLatin1Char('\n')
                         : next == QLatin1Char('t') ? QLatin1Char('\t')
                                                    : next;
        } else {
            unescaped += value.at(i);
        }
    }
    EXPECT_TRUE(unescaped.startsWith(QLatin1Char('"')) && unescaped.endsWith(QLatin1Char('"'))) << value.toStdString();
    // Drops the enclosing quotes. The check above records a failure without stopping, so the
    // function still returns something for an unquoted value.
    const QString inner = unescaped.mid(1, unescaped.size() - 2);
    QString argument;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        if (c == QLatin1Char('\\') && i + 1 < inner.size()) {
            argument += inner.at(++i);
        } else {
            // An unescaped quote, backtick or dollar would end or break the argument.
            EXPECT_FALSE(c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'));
            if (c == QLatin1Char('%')) {
                // A percent sign must come doubled, as a single one starts a field code in Exec.
                // At the end of the text the null QChar makes the check fail instead of reading
                // past the end. Skipping the second sign turns "100%%" into "100%".
                EXPECT_EQ(i + 1 < inner.size() ? inner.at(i + 1) : QChar(), QLatin1Char('%'));
                ++i;
            }
            argument += c;
        }
    }
    return argument;
}

QString execLine(const QString& file)
{
    QFile desktop(file);
    EXPECT_TRUE(desktop.open(QIODevice::ReadOnly));
    // Takes the first line that begins with the key, so "TryExec=" would not match. The 5 is the
    // length of "Exec=". Without such a line the result is a null string, which then fails the
    // quote check in readExecArgument().
    for (const QByteArray& line : desktop.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return QString();
}

TEST(AutostartTest, TheEntryStartsTheProgramByItsExactPathAndGoesAwayWhenDisabled)
{
    TempDir config;
    // The second path holds the characters that need care in an Exec line: blank, both kinds of
    // quote, dollar, backtick, backslash and percent sign.
    const QStringList programs = {
        QStringLiteral("/opt/Quill Apps/bin/quillmere"),
        QStringLiteral("/home/me/it's \"mine\"/$HOME/`x`/back\\slash/100%/quillmere"),
    };
    for (const QString& program : programs) {
        // Both rounds use the same folder and file name, so the second one finds notRegistered
        // just because the first has removed its entry.
        XdgAutostartLoginItem item(config.file("autostart"), program);
        EXPECT_EQ(item.status(), LoginItemService::Status::notRegistered);
        item.registerItem();
        EXPECT_EQ(item.status(), LoginItemService::Status::enabled);
        EXPECT_EQ(item.filePath(), config.file("autostart/quillmere.desktop"));
        const QByteArray content = config.read("autostart/quillmere.desktop");
        EXPECT_TRUE(content.startsWith("[Desktop Entry]\n")) << content.toStdString();
        EXPECT_TRUE(content.contains("\nType=Application\n"));
        EXPECT_EQ(readExecArgument(execLine(item.filePath())), program);

        item.unregisterItem();
        EXPECT_FALSE(config.exists("autostart/quillmere.desktop"));
        EXPECT_EQ(item.status(), LoginItemService::Status::notRegistered);
        // Disabling twice is no error.
        item.unregisterItem();
    }
}

TEST(AutostartTest, AHiddenEntryCountsAsDisabledAndAFailureIsReportedUnderTheSwitch)
{
    TempDir config;
    // The file exists and names a program, yet Hidden=true makes it count as absent. The status
    // therefore cannot rest on the file's existence alone.
    config.write("autostart/quillmere.desktop", "[Desktop Entry]\nType=Application\nExec=quillmere\nHidden=true\n");
    auto item = std::make_shared<XdgAutostartLoginItem>(config.file("autostart"), QStringLiteral("/usr/bin/quillmere"));
    EXPECT_EQ(item->status(), LoginItemService::Status::notRegistered);

    LaunchAtLoginToggle toggle(item);
    toggle.refresh();
    EXPECT_FALSE(toggle.toggle()->isChecked());
    // Switching on has to replace the hidden entry; if the old Hidden line stayed, the entry would
    // still count as disabled.
    toggle.toggle()->click();
    EXPECT_TRUE(toggle.enabled());
    EXPECT_TRUE(toggle.toggle()->isChecked());
    EXPECT_FALSE(config.read("autostart/quillmere.desktop").contains("Hidden=true"));

    // A folder where the autostart folder should be: the switch snaps back and says why.
    TempDir broken;
    // "autostart" is a plain file here, so no entry can be created beneath it and registering has
    // to fail.
    broken.write("autostart", "not a folder");
    LaunchAtLoginToggle failing(
        std::make_shared<XdgAutostartLoginItem>(broken.file("autostart"), QStringLiteral("/usr/bin/quillmere")));
    failing.toggle()->click();
    EXPECT_FALSE(failing.enabled());
    EXPECT_FALSE(failing.toggle()->isChecked());
    ASSERT_TRUE(failing.errorMessage().has_value());
    EXPECT_TRUE(failing.errorMessage()->startsWith("Couldn't update login items: "));
    EXPECT_EQ(failing.note()->text(), *failing.errorMessage());
    // As plain text, an error message or path with markup characters in it shows literally.
    EXPECT_EQ(failing.note()->textFormat(), Qt::PlainText);
}

TEST(MascotPreviewTest, FramesAreDrawnOnTheExactPixelGridAt120By90)
{
    const MascotSprite sprite = MascotPreviewView::sprite(QStringLiteral("mouse"), QStringLiteral("brown"));
    EXPECT_EQ(sprite.id, "mouse.brown");
    // 0.45 s after a 4-second mark: eyes open, gait walkB.
    const double t = 880.45;
    ASSERT_EQ(MascotPreviewView::gait(t), MascotGait::walkB);
    ASSERT_FALSE(MascotPreviewView::blinking(t));
    QImage frame(120, 90, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; the checks for alpha 0 further down need a cleared one.
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    MascotPreviewView::drawSprite(painter, frame.size(), sprite, t);
    painter.end();

    // p = 7, x0 = 4, y0 = 17: each body cell is a 7 x 7 square there, and the eyes 2 x 2 cells.
    const auto cellColour = [&](int row, int col) { return frame.pixelColor(4 + 7 * col + 3, 17 + 7 * row + 3); };
    // Body cells that claws or eyes are painted over. They show another colour, so the loop over
    // the body leaves them out.
    QSet<QPair<int, int>> covered;
    for (const MascotSprite::Position& claw : sprite.claws)
        covered.insert({claw.row, claw.col});
    for (int c : sprite.eyeCols) {
        for (int dr = 0; dr < 2; ++dr)
            for (int dc = 0; dc < 2; ++dc)
                covered.insert({sprite.eyeRow + dr, c + dc});
    }
    for (const MascotSprite::Cell& cell : sprite.cells(sprite.body, {})) {
        if (covered.contains({cell.row, cell.col}))
            continue;
        const QColor expected(cell.rgb.red, cell.rgb.green, cell.rgb.blue);
        // The offsets 0 and 6 are the outermost pixels of a 7-pixel cell. Cell (0, 0) covers x 4
        // to 10 and y 17 to 23, and a blurred or shifted edge would change at least one corner.
        for (const QPoint& corner : {QPoint(0, 0), QPoint(6, 0), QPoint(0, 6), QPoint(6, 6)})
            EXPECT_EQ(frame.pixelColor(4 + 7 * cell.col + corner.x(), 17 + 7 * cell.row + corner.y()), expected)
                << cell.row << "," << cell.col;
    }
    // Leg rows count from 0 but are drawn from grid row 6 on, so the middle of leg row 0 lies at y
    // = 17 + 7 * 6 + 3 = 62.
    for (const MascotSprite::Cell& cell : sprite.cells(sprite.legRows(MascotGait::walkB), {}))
        EXPECT_EQ(cellColour(cell.row + 6, cell.col), QColor(cell.rgb.red, cell.rgb.green, cell.rgb.blue));
    const QColor eye(sprite.eyeColor.red, sprite.eyeColor.green, sprite.eyeColor.blue);
    ASSERT_FALSE(sprite.eyeCols.isEmpty());
    // Looks at the lower right cell of the first eye's 2 x 2 block.
    EXPECT_EQ(cellColour(sprite.eyeRow + 1, sprite.eyeCols.constFirst() + 1), eye);
    // Nothing outside the 112 x 56 grid.
    for (int x = 0; x < 120; ++x) {
        // The grid covers x 4 to 115 and y 17 to 72, so rows 16 and 73 and columns 3 and 116 are
        // the first ones outside it.
        for (int y : {0, 16, 73, 89})
            EXPECT_EQ(frame.pixelColor(x, y).alpha(), 0) << x << "," << y;
    }
    for (int y = 0; y < 90; ++y) {
        EXPECT_EQ(frame.pixelColor(3, y).alpha(), 0);
        EXPECT_EQ(frame.pixelColor(116, y).alpha(), 0);
    }

    // While blinking the eye cells show what lies beneath them.
    QImage blink(120, 90, QImage::Format_ARGB32_Premultiplied);
    blink.fill(Qt::transparent);
    QPainter blinkPainter(&blink);
    // 0.1 s after a 4-second mark falls within the blink.
    MascotPreviewView::drawSprite(blinkPainter, blink.size(), sprite, 880.1);
    blinkPainter.end();
    EXPECT_NE(blink.pixelColor(4 + 7 * (sprite.eyeCols.constFirst() + 1) + 3, 17 + 7 * (sprite.eyeRow + 1) + 3), eye);

    // A surface below 16 x 8 has no pixel size and draws nothing.
    QImage tiny(15, 90, QImage::Format_ARGB32_Premultiplied);
    tiny.fill(Qt::transparent);
    QPainter tinyPainter(&tiny);
    MascotPreviewView::drawSprite(tinyPainter, tiny.size(), sprite, t);
    tinyPainter.end();
    EXPECT_EQ(tiny, [&] {
        QImage empty(15, 90, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }());
}

TEST(MascotPreviewTest, TheClockAloneDecidesTheFrameAndReducedMotionStillsIt)
{
    struct Case
    {
        double t;
        MascotGait gait;
        bool blink;
    };
    // The moments lie just beyond the changes of gait, which come every 0.22 s and repeat after
    // four. For 8.19 the step is 37, and 37 mod 4 = 1 gives walkA. The blink starts at multiples
    // of 4 s: it still holds at 0.1 s and has ended by 0.19 s.
    const Case cases[] = {{0.0, MascotGait::idle, true},    {0.21, MascotGait::idle, false},
                          {0.23, MascotGait::walkA, false}, {0.45, MascotGait::walkB, false},
                          {0.67, MascotGait::walkC, false}, {0.89, MascotGait::idle, false},
                          {8.1, MascotGait::idle, true},    {8.19, MascotGait::walkA, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(MascotPreviewView::gait(c.t), c.gait) << c.t;
        EXPECT_EQ(MascotPreviewView::blinking(c.t), c.blink) << c.t;
    }
    // Seconds count from the start of 2001 in UTC, so four seconds past midnight gives 4.0. The
    // clock is declared before the views, so it outlives them.
    FakeClock clock(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 4), QTimeZone::utc()));
    EXPECT_DOUBLE_EQ(MascotPreviewView::referenceSeconds(clock.now()), 4.0);

    MascotPreviewView moving(QStringLiteral("axolotl"), QStringLiteral("pink"),
                             std::make_shared<FixedMotionPreference>(false), clock);
    EXPECT_EQ(moving.size(), QSize(120, 90));
    EXPECT_EQ(moving.accessibleName(), "Daror preview");
    moving.show();
    EXPECT_TRUE(moving.isAnimating());
    moving.hide();
    EXPECT_FALSE(moving.isAnimating()) << "no redraws while it cannot be seen";

    MascotPreviewView still(QStringLiteral("axolotl"), QStringLiteral("pink"),
                            std::make_shared<FixedMotionPreference>(true), clock);
    still.show();
    EXPECT_FALSE(still.isAnimating());
    // The still frame is the one of the moment it is drawn.
    const QImage first = still.grab().toImage();
    // At 4.0 s the gait step is 18, which is walkB, and the eyes are shut. At 4.3 s it is step 19,
    // walkC, with the eyes open, so the pictures must differ.
    clock.set(clock.now().addMSecs(300));
    const QImage later = still.grab().toImage();
    EXPECT_NE(first, later) << "a new moment draws another gait";
}

TEST(SwatchTest, SchemeDotsAreTheFirstFourPaletteColoursInKeyOrder)
{
    const MascotColorScheme& original = MascotColorScheme::original();
    QList<QColor> expected;
    for (QChar key : {QLatin1Char('B'), QLatin1Char('E'), QLatin1Char('F'), QLatin1Char('L')}) {
        const MascotRGB rgb = original.palette.at(key);
        expected.append(QColor(rgb.red, rgb.green, rgb.blue));
    }
    EXPECT_EQ(ColorSchemeSwatchPicker::dots(original), expected);
    MascotColorScheme small = original;
    // Key order is that of the character codes, so 'A' (65) comes before 'z' (122) although it is
    // listed second. A palette with fewer than four colours gives just as many dots.
    small.palette = {{QLatin1Char('z'), MascotRGB{1, 2, 3}}, {QLatin1Char('A'), MascotRGB{4, 5, 6}}};
    EXPECT_EQ(ColorSchemeSwatchPicker::dots(small), (QList<QColor>{QColor(4, 5, 6), QColor(1, 2, 3)}));
    small.palette.clear();
    EXPECT_TRUE(ColorSchemeSwatchPicker::dots(small).isEmpty());

    // An unknown mascot shows the mouse's schemes; a selection that is none of them selects no swatch.
    ColorSchemeSwatchPicker picker(QStringLiteral("tobbin"), QStringLiteral("golden"));
    QStringList names;
    for (SwatchButton* swatch : picker.swatches()) {
        names << swatch->name();
        EXPECT_FALSE(swatch->isSelected());
    }
    EXPECT_EQ(names, (QStringList{"Original", "Brown", "White"}));
    QString chosen;
    // The signal arrives within click(), so the chosen id can be read directly afterwards.
    QObject::connect(&picker, &ColorSchemeSwatchPicker::selected, [&](const QString& id) { chosen = id; });
    picker.swatches().at(1)->click();
    EXPECT_EQ(chosen, "brown");
    EXPECT_FALSE(picker.swatches().at(1)->isSelected()) << "the page decides what is selected";
}

TEST(SelectableCardTest, TheCardCallsItsActionAndQuotesItsSampleLine)
{
    int clicks = 0;
    // An empty sample line still counts as given and is shown as an empty pair of quotes, whereas
    // std::nullopt, used for the second card, leaves the sample text empty.
    SelectableCard card(false, QStringLiteral("<b>Classic</b>"), QStringLiteral("warm"), QString(), [&] { ++clicks; });
    EXPECT_EQ(card.sampleText(), QStringLiteral("\u201C\u201D"));
    card.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(card.isSelected()) << "the card never selects itself";
    SelectableCard plain(true, QStringLiteral("Tutor"), QStringLiteral("explains"), std::nullopt, {});
    EXPECT_TRUE(plain.sampleText().isEmpty());
    EXPECT_TRUE(plain.isSelected());
}

} // namespace
