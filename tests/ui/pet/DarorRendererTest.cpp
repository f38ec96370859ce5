/*
 * Drives a DarorViewModel with a fake clock, has a DarorRenderer paint it into off-screen images,
 * and checks the result pixel by pixel. The fixture owns clock, model and renderer; a test changes
 * the model, advances the clock, usually calls tick, and then draws the frame for that same time.
 * Because time moves only when a test moves it, fades, letters and rain can be looked at in exact
 * moments. Some tests skip the model and call the renderer's static functions on a sprite or
 * image. Expected positions are written in image coordinates with y down, while pose offsets and
 * the sprite centre count y upwards.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "pet/DarorRenderer.h"
#include "support/BlockGrid.h"
#include "support/MappedFiles.h"
#include "support/TestScreenshots.h"

namespace {

const QColor mouseBody(150, 142, 140);
const QColor mouseEars(108, 98, 96);
const QColor mouseEyes(40, 34, 36);

// Compares exactly and demands full opacity, so a pixel blended at an edge or drawn through a fade
// does not match even when its hue is right.
bool isColor(const QImage& image, int x, int y, const QColor& color)
{
    const QColor got = image.pixelColor(x, y);
    return got.red() == color.red() && got.green() == color.green() && got.blue() == color.blue() && got.alpha() == 255;
}

// The font files this process has mapped.
QSet<QString> mappedFontFiles()
{
    // A set, so that a font mapped in several segments counts once and two moments can be compared
    // by subtracting one set from the other.
    QSet<QString> fonts;
    for (const QString& path : mappedFiles()) {
        if (path.endsWith(QLatin1String(".ttf")) || path.endsWith(QLatin1String(".ttc")) ||
            path.endsWith(QLatin1String(".otf")))
            fonts.insert(path);
    }
    return fonts;
}

class DarorRendererTest : public ::testing::Test
{
protected:
    DarorRendererTest() { model.setSprite(MascotSprite::mouse()); }

    // A still, neutral buddy with open eyes.
    static DarorFrame neutral() { return DarorFrame{}; }

    // Paints over a cleared image, so alpha 0 afterwards means that nothing was drawn there. It
    // does not tick the model: the frame and the clock's present time decide what appears, and a
    // test that needs the model to move on must tick it first.
    QImage render(const DarorFrame& frame, QSize size = QSize(180, 160))
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.draw(painter, model, frame, size, clock.now());
        return image;
    }

    // The box of opaque pixels.
    static QRect opaqueBounds(const QImage& image)
    {
        // Starts as a null rectangle, which a union ignores, so the box grows from the first
        // opaque pixel found and stays null for an image without one. Pixels with an alpha below
        // 255 do not widen it.
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    box |= QRect(x, y, 1, 1);
        return box;
    }

    // A minute's worth of frames with no delay before sleep.
    void fallAsleep()
    {
        // The 60 ticks of 1/15 s move the fake clock by 4 s. Falling asleep is reached through
        // these steps rather than in one jump, so callers assert sleepAmount() before they rely on
        // it.
        model.setSleepDelay(0);
        for (int i = 0; i < 60; ++i) {
            clock.advance(1.0 / 15);
            model.tick();
        }
    }

    // Where a sleeping buddy is drawn: the grown pet window's view, and the chat panel's dock at three quarters.
    struct SleepingView
    {
        const char* name;
        QSize size;
        double scale;
    };
    static constexpr SleepingView sleepingViews[] = {{"pet window", {250, 300}, 1.0}, {"dock", {136, 132}, 0.75}};

    // Must stay declared before model: members are initialised in the order of declaration, and
    // model's initialiser takes the clock.
    FakeMonotonicClock clock{1000.0};
    DarorViewModel model{clock};
    DarorRenderer renderer;
};

TEST_F(DarorRendererTest, CellSizeFollowsTheViewSize)
{
    // px is the cell size before rounding and p the whole one used for drawing. A height of 30
    // gives 30 / 9.5 = 3.16, cut to 3, so the sprite is 16 * 3 = 48 wide. The narrower of the two
    // directions decides, and a 400 by 400 view still gets no more than 8.
    const struct
    {
        QSizeF size;
        double px;
        int p;
    } cases[] = {{{180, 160}, 8, 8}, {{85, 160}, 5, 5}, {{180, 30}, 30 / 9.5, 3}, {{400, 400}, 8, 8}};
    for (const auto& c : cases) {
        const auto m = DarorRenderer::metrics(c.size);
        EXPECT_DOUBLE_EQ(m.px, c.px);
        EXPECT_EQ(m.p, c.p);
        EXPECT_EQ(m.spriteWidth, 16 * c.p);
    }
}

TEST_F(DarorRendererTest, SpriteIsCentredInEightPointCellsAndEyesFollowThePointer)
{
    QImage image = render(neutral());
    // Centre (90, 82) in y-up points: the grid starts at (26, 46) from the top left, 8 points a cell.
    const auto at = [](int row, int col) { return QPoint(26 + 8 * col + 4, 46 + 8 * row + 4); };
    // The sprite is 16 cells wide, but columns 0 and 15 are empty in this pose, so the opaque box
    // starts one cell in and spans 14 cells. The full 8 rows of 8 points make the height of 64.
    EXPECT_EQ(opaqueBounds(image), QRect(26 + 8, 46, 14 * 8, 64));
    EXPECT_TRUE(isColor(image, at(0, 2).x(), at(0, 2).y(), mouseEars));
    EXPECT_EQ(qAlpha(image.pixel(at(0, 0))), 0);
    EXPECT_TRUE(isColor(image, at(2, 1).x(), at(2, 1).y(), mouseBody));
    // These points hold (column, row), the reverse of what at() takes, hence the swapped arguments
    // below.
    for (QPoint cell : {QPoint(4, 2), QPoint(5, 2), QPoint(4, 3), QPoint(11, 3)})
        EXPECT_TRUE(isColor(image, at(cell.y(), cell.x()).x(), at(cell.y(), cell.x()).y(), mouseEyes));

    // The pointer up and right: both eyes one cell right and one cell up.
    model.lookAt(QPointF(170, 10), QSizeF(180, 160));
    // The pointer was given with y down, so 10 is near the top, yet look() counts up as positive.
    // An eye cell at column 4, row 3 therefore moves to column 5, row 2.
    ASSERT_EQ(model.look(), QPoint(1, 1));
    image = render(neutral());
    for (QPoint cell : {QPoint(5, 1), QPoint(6, 2), QPoint(11, 1), QPoint(12, 2)})
        EXPECT_TRUE(isColor(image, at(cell.y(), cell.x()).x(), at(cell.y(), cell.x()).y(), mouseEyes));
    // Column 4, row 3 was an eye cell before the shift and has to fall back to the body colour,
    // which shows that the eyes moved and were not merely painted a second time.
    EXPECT_TRUE(isColor(image, at(3, 4).x(), at(3, 4).y(), mouseBody));

    // Other eye styles ignore the pointer.
    DarorFrame closed = neutral();
    // The model still looks up and right here, so closed eyes found in their unshifted cells prove
    // that the look is left out for this style.
    closed.eyeStyle = EyeStyle::closed;
    image = render(closed);
    EXPECT_TRUE(isColor(image, at(3, 4).x(), at(3, 4).y(), mouseEyes));
    EXPECT_TRUE(isColor(image, at(2, 4).x(), at(2, 4).y(), mouseBody));
}

TEST_F(DarorRendererTest, PoseOffsetsMoveTheSpriteAndDockScaleShrinksIt)
{
    DarorFrame shifted = neutral();
    shifted.pose.xOff = 8;
    shifted.pose.yOff = 16;
    // A positive yOff lifts the sprite, so it is subtracted from the top edge: 46 - 16 = 30. The
    // box keeps its size, as the offsets only move it.
    EXPECT_EQ(opaqueBounds(render(shifted)), QRect(26 + 8 + 8, 46 - 16, 14 * 8, 64));

    model.setDockScale(0.75);
    // 96 by 48 points around the same centre: cells of 6 points.
    EXPECT_EQ(opaqueBounds(render(neutral())), QRect(42 + 6, 54, 14 * 6, 48));
}

TEST_F(DarorRendererTest, EyeStylesPaintTheirCells)
{
    const MascotSprite& mouse = MascotSprite::mouse();
    const QColor eye = mouseEyes;
    const struct
    {
        EyeStyle style;
        QList<QPoint> eyes; // (col, row)
        QList<QPoint> notEyes;
    } cases[] = {
        {EyeStyle::normal, {{4, 2}, {5, 2}, {4, 3}, {5, 3}}, {{4, 1}}},
        {EyeStyle::closed, {{4, 3}, {5, 3}}, {{4, 2}, {5, 2}}},
        {EyeStyle::wide, {{4, 1}, {5, 1}, {4, 2}, {4, 3}, {5, 3}}, {{6, 2}}},
        {EyeStyle::happy, {{4, 2}, {3, 3}, {5, 3}}, {{4, 3}, {5, 2}}},
    };
    for (const auto& c : cases) {
        // With the remaining key fields at their defaults the bitmap has one pixel per cell, 16 by
        // 8, so the cell lists below serve directly as pixel coordinates.
        BitmapKey key{mouse.id, MascotGait::idle, c.style};
        const QImage bitmap = DarorRenderer::renderSprite(mouse, key);
        ASSERT_EQ(bitmap.size(), QSize(16, 8));
        for (QPoint p : c.eyes)
            EXPECT_TRUE(isColor(bitmap, p.x(), p.y(), eye)) << int(c.style) << " " << p.x() << "," << p.y();
        for (QPoint p : c.notEyes)
            EXPECT_FALSE(isColor(bitmap, p.x(), p.y(), eye)) << int(c.style) << " " << p.x() << "," << p.y();
    }
}

TEST_F(DarorRendererTest, WorkingBitmapHasGlassesLaptopAndTappingPaws)
{
    const MascotSprite& mouse = MascotSprite::mouse();
    // This key asks for the working look, whose bitmap has 3 pixels per cell (48 by 24) instead of
    // one, because the glasses, laptop and paws are placed on a finer grid than the sprite's
    // cells.
    BitmapKey key{mouse.id, MascotGait::walkA, EyeStyle::normal, 0, 0, true, true, 0};
    const QImage bitmap = DarorRenderer::renderSprite(mouse, key);
    ASSERT_EQ(bitmap.size(), QSize(48, 24));

    // Cells are 3 by 3 blocks: body cell (2, 1) fills pixels 3..5, 6..8.
    for (int y = 6; y < 9; ++y)
        for (int x = 3; x < 6; ++x)
            EXPECT_TRUE(isColor(bitmap, x, y, mouseBody));
    // Frame at glasses row 0, column 3 shifted one right; glint at row 1, column 4 shifted.
    EXPECT_TRUE(isColor(bitmap, 12, 3, QColor(18, 18, 22)));
    // Column 4 shifted one right is column 5, which covers x 15..17. Glasses row 0 lies on sprite
    // row 1, so glasses row 1 covers y 6..8, and (16, 7) is the middle of that block.
    EXPECT_TRUE(isColor(bitmap, 16, 7, QColor(240, 240, 245)));
    // The dark lenses cover the eyes, the nose is hidden under the glasses.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x) {
            EXPECT_FALSE(isColor(bitmap, x, y, mouseEyes)) << x << "," << y;
            EXPECT_FALSE(isColor(bitmap, x, y, QColor(196, 116, 120))) << x << "," << y;
        }

    EXPECT_TRUE(isColor(bitmap, 22, 19, QColor(150, 150, 163)));
    EXPECT_TRUE(isColor(bitmap, 44, 21, QColor(104, 104, 117)));
    EXPECT_TRUE(isColor(bitmap, 35, 8, QColor(60, 60, 68)));
    EXPECT_TRUE(isColor(bitmap, 36, 8, QColor(86, 86, 96)));
    EXPECT_TRUE(isColor(bitmap, 33, 19, QColor(60, 60, 68)));
    EXPECT_TRUE(isColor(bitmap, 43, 12, QColor(110, 110, 123)));
    EXPECT_TRUE(isColor(bitmap, 39, 13, QColor(225, 225, 232)));
    const QColor paw(150, 142, 140);
    EXPECT_TRUE(isColor(bitmap, 27, 18, paw));
    EXPECT_TRUE(isColor(bitmap, 32, 19, paw));
    // Only the paw frame differs from the bitmap above. The left paw is now looked for at (28, 19)
    // instead of (27, 18), and the right one at (31, 18) instead of (32, 19): the taps are moves
    // of single bitmap pixels, not of whole cells.
    key.pawFrame = 1;
    const QImage tapped = DarorRenderer::renderSprite(mouse, key);
    EXPECT_TRUE(isColor(tapped, 28, 19, paw));
    EXPECT_TRUE(isColor(tapped, 31, 18, paw));
    EXPECT_FALSE(isColor(tapped, 31, 19, paw));

    // The crab's claws are put away while it works.
    const MascotSprite& crab = MascotSprite::tobbin();
    const QImage crabResting = DarorRenderer::renderSprite(crab, BitmapKey{crab.id});
    const QColor clawColor(crab.pawColor.red, crab.pawColor.green, crab.pawColor.blue);
    // Pixel (0, 2) is the cell at column 0, row 2 in the small resting bitmap. In the working
    // bitmap the same cell covers x 0..2 and y 6..8, so its middle (1, 7) is the one that must be
    // empty.
    EXPECT_TRUE(isColor(crabResting, 0, 2, clawColor));
    const QImage crabWorking =
        DarorRenderer::renderSprite(crab, BitmapKey{crab.id, MascotGait::idle, EyeStyle::normal, 0, 0, true, true});
    EXPECT_EQ(qAlpha(crabWorking.pixel(1, 7)), 0);
}

TEST_F(DarorRendererTest, RainFallsInThirteenPointColumnsOnlyWhileWorking)
{
    EXPECT_EQ(DarorRenderer::rainGlyphs().size(), 30);
    const QFontMetrics metrics(DarorRenderer::rainFont());
    // Without a face that has these characters the text drawing would use substitutes, and the
    // colour counts further down could pass with the wrong glyphs.
    EXPECT_TRUE(metrics.inFont(DarorRenderer::rainGlyphs().at(0))) << "the katakana need fonts-noto-cjk";

    const auto greenPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts when green is more than twice red and twice blue, each with 20 to
                // spare. This takes in both strong and dim greens, and leaves out grey body
                // colours and near-white pixels.
                n += c.alpha() > 0 && c.green() > 2 * c.red() + 20 && c.green() > 2 * c.blue() + 20;
            }
        return n;
    };
    EXPECT_EQ(greenPixels(render(neutral())), 0);
    EXPECT_EQ(renderer.rainColumns(), 0);

    model.setState(DarorState::working());
    clock.advance(0.1);
    model.tick();
    // The rain needs some energy before it is drawn, and that builds up in tick() while the state
    // is working. Asserting it here separates a model that has not started from a renderer that
    // draws no rain.
    ASSERT_GT(model.matrixEnergy(), 0.02);
    EXPECT_GT(greenPixels(render(neutral())), 50);
    // Whole columns of 13 points: 180 / 13 = 13.8 gives 13, and 136 / 13 = 10.5 gives 10. A view
    // of 12 points is narrower than one column but still gets one. The count follows the size of
    // the latest draw.
    EXPECT_EQ(renderer.rainColumns(), 13);
    render(neutral(), QSize(136, 160));
    EXPECT_EQ(renderer.rainColumns(), 10);
    render(neutral(), QSize(12, 160));
    EXPECT_EQ(renderer.rainColumns(), 1);
}

TEST_F(DarorRendererTest, TheRainsFontIsNotKeptOnceItsGlyphsAreDrawn)
{
    // Taken before the first rain is drawn, so the difference below holds just the font files that
    // this drawing left mapped.
    const QSet<QString> before = mappedFontFiles();
    model.setState(DarorState::working());
    clock.advance(0.1);
    model.tick();
    ASSERT_GT(model.matrixEnergy(), 0.02);
    const QImage withRain = render(neutral());
    // Has to be read before the QFontMetrics check at the end of the test, which loads the face
    // itself and would add it to the maps.
    const QSet<QString> kept = mappedFontFiles() - before;
    EXPECT_TRUE(kept.isEmpty()) << qPrintable(QStringList(kept.begin(), kept.end()).join(", "));

    // Shows that rain was painted in the image. Without this, a renderer that drew none would also
    // leave no font behind and pass.
    int brightGreen = 0;
    for (int y = 0; y < withRain.height(); ++y)
        for (int x = 0; x < withRain.width(); ++x) {
            const QColor c = withRain.pixelColor(x, y);
            brightGreen += c.alpha() > 0 && c.green() > 2 * c.red() + 20 && c.green() > 2 * c.blue() + 20;
        }
    EXPECT_GT(brightGreen, 50);
    // The face has the katakana, and a face loaded on this thread does show in the maps.
    EXPECT_TRUE(QFontMetrics(DarorRenderer::rainFont()).inFont(DarorRenderer::rainGlyphs().at(0)));
    EXPECT_FALSE(mappedFontFiles().isEmpty());
}

TEST_F(DarorRendererTest, MemeCardTakesTheBuddysPlace)
{
    QImage meme(200, 100, QImage::Format_RGB32);
    meme.fill(QColor(0, 0, 255));
    model.showMeme({meme}, {1.0}, 4.5);
    // Without a stage the card is centred in the view: (180 - 124) / 2 = 28 across and (160 - 104)
    // / 2 = 28 down. A stage of 300 by 300 centres it there instead, at 88 and 98. A stage of 60
    // by 40 is smaller than the card, which then shrinks to fill it.
    EXPECT_EQ(renderer.memeCardRect(model, QSizeF(180, 160)), QRectF(28, 28, 124, 104));
    model.setMemeStage(QRectF(0, 0, 300, 300));
    EXPECT_EQ(renderer.memeCardRect(model, QSizeF(180, 160)), QRectF(88, 98, 124, 104));
    model.setMemeStage(QRectF(10, 10, 60, 40));
    EXPECT_EQ(renderer.memeCardRect(model, QSizeF(180, 160)), QRectF(10, 10, 60, 40));
    model.setMemeStage(std::nullopt);

    clock.advance(1.0);
    // 124 by 62 points at full scale, centred on the card: x 28..152, y 49..111.
    QImage image = render(neutral());
    EXPECT_EQ(image.pixelColor(90, 80), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(30, 60), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(149, 100), QColor(0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(90, 45)), 0);
    EXPECT_EQ(qAlpha(image.pixel(90, 115)), 0);
    EXPECT_EQ(qAlpha(image.pixel(25, 80)), 0);
    // The ear that pokes out above the card is not drawn: the buddy is hidden.
    EXPECT_EQ(qAlpha(image.pixel(45, 47)), 0);

    // Pop-in and fade-out.
    clock.set(model.memeStartedAt() + 0.1);
    image = render(neutral());
    EXPECT_EQ(qAlpha(image.pixel(30, 80)), 0);
    EXPECT_EQ(image.pixelColor(90, 80), QColor(0, 0, 255));
    clock.set(model.memeStartedAt() + 4.5 - 0.175);
    image = render(neutral());
    // Halfway through the fade both the card and the frame over it are drawn at alpha 0.5.
    EXPECT_NEAR(qAlpha(image.pixel(90, 80)), 191, 3);
}

TEST_F(DarorRendererTest, LettersHeartsAndBadge)
{
    model.setSleepDelay(0);
    for (int i = 0; i < 30; ++i) {
        clock.advance(1.0 / 15);
        model.tick();
    }
    DarorFrame sleepy = model.frame(clock.now());
    ASSERT_TRUE(sleepy.showLetters);
    // Clears the sleeping pose, so the sprite's centre is back at (90, 78) and the bounds below
    // can be fixed numbers.
    sleepy.pose = DarorPose{};
    QImage image = render(sleepy);
    EXPECT_GT(renderer.zGlyphCacheSize(), 0);
    // The letters stay right of the centre and above the sprite's middle.
    int indigo = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 180; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blue must lead red and green by more than 60, which the mouse's greyish colours
            // never do, so the sprite itself is not counted.
            if (c.alpha() > 0 && c.blue() > c.red() + 60 && c.blue() > c.green() + 60) {
                ++indigo;
                EXPECT_GT(x, 90);
                EXPECT_LT(y, 78);
            }
        }
    EXPECT_GT(indigo, 10);

    // A meme frame keeps the letter images; a plain frame without letters drops them.
    QImage meme(10, 10, QImage::Format_RGB32);
    meme.fill(Qt::white);
    model.showMeme({meme}, {1.0}, 4.5);
    // The meme hides the buddy and its letters for a while only, so the cached images have to
    // survive this draw. The draw after dismissMeme() shows the buddy without letters and empties
    // the cache.
    render(neutral());
    EXPECT_GT(renderer.zGlyphCacheSize(), 0);
    model.dismissMeme();
    render(neutral());
    EXPECT_EQ(renderer.zGlyphCacheSize(), 0);

    DarorFrame alert = neutral();
    alert.showBadge = true;
    image = render(alert);
    // Disc of radius 14.4 around (90 + 53.76, 82 + 36.8) in y-up points.
    EXPECT_EQ(image.pixelColor(143, 31), DarorRenderer::badgeColor());
    EXPECT_EQ(image.pixelColor(153, 41), DarorRenderer::badgeColor());
    EXPECT_EQ(qAlpha(image.pixel(143, 24)), 0);
    int white = 0;
    for (int y = 30; y < 54; ++y)
        for (int x = 135; x < 152; ++x)
            white += image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_GT(white, 5);

    model.pet();
    clock.advance(0.5);
    image = render(neutral());
    int pink = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 180; ++x)
            if (image.pixelColor(x, y).rgb() == DarorRenderer::heartColor().rgb()) {
                ++pink;
                // A sprite width is 16 * 8 = 128 and 0.18 of it is 23, so the hearts start 23
                // above the centre at 160 - 82 = 78. Everything pink must then lie above y 55.
                EXPECT_LT(y, 160 - 82 - 23) << "hearts start 0.18 sprite widths above the centre and rise";
            }
    EXPECT_GT(pink, 0);
}

TEST_F(DarorRendererTest, EverySleepingFrameDrawsTheSpriteWholeAndTheLettersInsideTheView)
{
    fallAsleep();
    ASSERT_GT(model.sleepAmount(), 0.99);
    for (const SleepingView& view : sleepingViews) {
        SCOPED_TRACE(view.name);
        model.setDockScale(view.scale);
        int broken = 0;
        int spilled = 0;
        // Longer than the slowest sway of the sleeping pose, a frame every 0.1 s.
        for (int f = 0; f < 90; ++f) {
            clock.advance(0.1);
            model.tick();
            DarorFrame frame = model.frame(clock.now());
            ASSERT_TRUE(frame.showLetters);
            // The expected picture: the bitmap for this very frame, from the same key the
            // renderer's own helper derives. It must be built per frame, since the key depends on
            // the model and frame at that moment.
            const QImage bitmap = DarorRenderer::renderSprite(model.sprite(), DarorRenderer::bitmapKey(model, frame));
            const QHash<QRgb, int> palette = paletteOf(bitmap);
            const QImage whole = paddedRows(bitmap, 0, 7);

            // With room around the view, so what would be clipped shows.
            const int margin = 80;
            // The spare 80 points end up on the right and, through the translation below, at the
            // top, the two sides towards which the letters rise.
            QImage image(view.size + QSize(margin, margin), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The painter lives in its own block so that it has finished with the image before
                // the pixels are read.
                QPainter painter(&image);
                painter.translate(0, margin);
                renderer.draw(painter, model, frame, view.size, clock.now());
            }
            int outside = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    outside += qAlpha(image.pixel(x, y)) > 0 && !QRect(QPoint(0, margin), view.size).contains(x, y);
            // Counts frames, not pixels: one frame with many stray pixels adds 1, which is the
            // unit the failure message speaks of.
            spilled += outside > 0;

            // Drawn a second time without letters, because letter pixels over or beside the sprite
            // would enter the block grid and make a whole sprite look broken.
            frame.showLetters = false;
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                renderer.draw(painter, model, frame, view.size, clock.now());
            }
            const bool drawnWhole = blockGrid(image, image.rect(), palette) == blockGrid(whole, whole.rect(), palette);
            broken += !drawnWhole;
            if (!drawnWhole && broken == 1)
                image.save(QStringLiteral("sleeping-in-pieces.png"));
        }
        EXPECT_EQ(broken, 0) << "frames of 90 whose sprite is not its bitmap drawn upright in whole cells";
        EXPECT_EQ(spilled, 0) << "frames of 90 that draw letters beyond the view";
    }
}

} // namespace

namespace {

// The 8-connected groups of the pixels set in the mask, each as its bounding box.
QList<QRect> components(QList<QList<bool>> mask)
{
    QList<QRect> found;
    const int h = int(mask.size());
    const int w = h ? int(mask[0].size()) : 0;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (!mask[y0][x0])
                continue;
            QRect box;
            QList<QPoint> todo{{x0, y0}};
            mask[y0][x0] = false;
            while (!todo.isEmpty()) {
                const QPoint at = todo.takeLast();
                box |= QRect(at, QSize(1, 1));
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int x = at.x() + dx;
                        const int y = at.y() + dy;
                        if (x >= 0 && y >= 0 && x < w && y < h && mask[y][x]) {
                            // Cleared when queued, not when taken out, so a pixel with several set
                            // neighbours enters the list once.
                            mask[y][x] = false;
                            todo.append({x, y});
                        }
                    }
            }
            found.append(box);
        }
    return found;
}

} // namespace

TEST_F(DarorRendererTest, TheThreeSleepLettersRiseApartOnTheDesktopAndInTheDock)
{
    fallAsleep();
    ASSERT_GT(model.sleepAmount(), 0.99);
    for (const SleepingView& view : sleepingViews) {
        SCOPED_TRACE(view.name);
        model.setDockScale(view.scale);
        int piled = 0;
        int moments = 0;
        QString counts;
        // Through one rise of the letters (1 / 0.3 s), at moments where each letter shows.
        for (int f = 0; f < 20; ++f) {
            clock.advance(1 / 0.3 / 20);
            model.tick();
            DarorFrame frame = model.frame(clock.now());
            ASSERT_TRUE(frame.showLetters);
            // Each letter fades in at the bottom and out at the top, a third of a rise after the one before: the ones
            // showing clearly are told apart; a moment where one is half faded is left out.
            const double u = clock.now() - model.startTime();
            int clear = 0;
            bool halfFaded = false;
            for (int i = 0; i < 3; ++i) {
                // The sine turns negative in every second rise, hence the absolute values below.
                // When 0.3 * u is a whole number, the three strengths are 0, 0.73 and 0.74, so two
                // letters count as clear and none as half faded.
                const double opacity = std::sin(std::numbers::pi * (0.3 * u + 0.33 * i)) * 0.85;
                clear += std::abs(opacity) >= 0.55;
                halfFaded = halfFaded || (std::abs(opacity) > 0.35 && std::abs(opacity) < 0.55);
            }
            if (halfFaded)
                continue;
            ++moments;
            const QImage withLetters = render(frame, view.size);
            frame.showLetters = false;
            const QImage without = render(frame, view.size);
            // Where the letters cover nothing else, at two fifths of their strength or more.
            QList<QList<bool>> letters(view.size.height(), QList<bool>(view.size.width(), false));
            for (int y = 0; y < view.size.height(); ++y)
                for (int x = 0; x < view.size.width(); ++x)
                    letters[y][x] = qAlpha(without.pixel(x, y)) == 0 && qAlpha(withLetters.pixel(x, y)) >= 102;
            const int n = int(components(letters).size());
            counts += QString::number(n) + QLatin1Char('/') + QString::number(clear) + QLatin1Char(' ');
            // piled goes up only when the counts differ, and the picture is saved for the first
            // such moment. The first moment examined is saved as well, whatever its result.
            if ((n != clear && ++piled == 1) || moments == 1)
                saveScreenshot(withLetters, QStringLiteral("letters-%1-%2.png")
                                                .arg(QLatin1String(view.name), n != clear ? "piled" : "apart")
                                                .replace(QLatin1Char(' '), QLatin1Char('-')));
        }
        // Guards against an empty pass: if nearly all moments were skipped as half faded, piled
        // would be 0 without much having been compared.
        EXPECT_GT(moments, 8);
        EXPECT_EQ(piled, 0) << "of " << moments << " frames, these do not show each clear letter apart (found/clear): "
                            << counts.toStdString();
    }
}

namespace {

// The largest difference of a channel between two colours.
int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

TEST(DarorRendererDitherTest, AFadingPixelIsKeptWholeInFewerCellsAsItFades)
{
    const QColor colour = DarorRenderer::sleepLetterColor();
    QImage previous;
    // One more than the image has pixels, so the fully opaque first step, which may keep all 4096,
    // still counts as fewer.
    int previousCount = 64 * 64 + 1;
    for (const int alpha : {255, 230, 191, 128, 96, 64, 32, 12, 4, 0}) {
        SCOPED_TRACE(alpha);
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), alpha)));
        DarorRenderer::ditherToWholePixels(image);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                ASSERT_TRUE(qAlpha(pixel) == 0 || qAlpha(pixel) == 255) << x << "," << y;
                if (qAlpha(pixel) == 0)
                    continue;
                ++count;
                // The tolerance leaves room for premultiplied rounding: at alpha 12 a channel
                // moves in steps of 255 / 12 = 21, so the colour recovered from it can be off by
                // about 11.
                EXPECT_LE(colourDistance(pixel, colour.rgb()), 12) << "a kept pixel shows its own colour whole";
                // A fainter pixel keeps a part of the cells a stronger one keeps.
                if (!previous.isNull()) {
                    EXPECT_EQ(qAlpha(previous.pixel(x, y)), 255) << x << "," << y;
                }
            }
        // Evenly: the share of cells kept follows the alpha to a step of the 4 by 4 matrix.
        EXPECT_NEAR(count, 64 * 64 * alpha / 255.0, 64 * 64 / 16.0);
        EXPECT_TRUE(count < previousCount || count == 0);
        previous = image;
        previousCount = count;
    }
}

TEST_F(DarorRendererTest, WithoutTranslucencyFadingLettersAndRainAreWholeOrNotDrawn)
{
    const QSize size(250, 300);
    // Draws the same model at the same clock time in either mode, so the two images differ by the
    // dithering alone. The image is not filled first, so render() has to set the empty pixels too,
    // unlike draw().
    const auto draw = [&](bool translucent) {
        renderer.setTranslucent(translucent);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        renderer.render(image, model, model.frame(clock.now()), size, clock.now());
        return image;
    };
    const auto level = [](float r, float g, float b) { return QColor::fromRgbF(r, g, b).rgb(); };
    const QList<QRgb> letters = {DarorRenderer::sleepLetterColor().rgb()};
    const QList<QRgb> rain = {level(0.04f, 0.32f, 0.09f), level(0.08f, 0.58f, 0.16f), level(0.16f, 0.85f, 0.28f),
                              level(0.75f, 1.0f, 0.78f)};
    const auto sleep = [&] {
        model.setSleepDelay(0);
        model.setState(DarorState::idle());
    };
    const auto work = [&] {
        // The long delay keeps the buddy awake after it stops working. Sleep letters would
        // otherwise mix with the fading rain and count as foreign colours.
        model.setSleepDelay(3600);
        model.setState(DarorState::working());
    };
    const auto stopWorking = [&] { model.setState(DarorState::idle()); };
    // Each case brings the element in, then looks at it at moments through its fade.
    const struct
    {
        const char* name;
        std::function<void()> start;
        double settle;
        std::function<void()> fade;
        double step;
        bool fadesOut;
        QList<QRgb> palette;
    } cases[] = {{"sleep letters through their rise", sleep, 4.0, [] {}, 0.11, false, letters},
                 {"rain while it fades out", work, 2.0, stopWorking, 0.06, true, rain}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        for (double t = 0; t < c.settle; t += 1.0 / 15) {
            clock.advance(1.0 / 15);
            model.tick();
        }
        c.fade();
        int fadingSeen = 0;
        // Starts at the pixel count of the whole view, so the first moment of a fading element has
        // nothing tighter to stay under.
        int lastKept = size.width() * size.height();
        for (int moment = 0; moment < 12; ++moment) {
            SCOPED_TRACE(moment);
            clock.advance(c.step);
            model.tick();
            const QImage blended = draw(true);
            const QImage dithered = draw(false);
            double strength = 0;
            int kept = 0;
            int partial = 0;
            int foreign = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb real = blended.pixel(x, y);
                    const QRgb shown = dithered.pixel(x, y);
                    partial += qAlpha(shown) != 0 && qAlpha(shown) != 255;
                    // What is whole anyway (the sprite, and anything over it) stays as it is.
                    if (qAlpha(real) == 255) {
                        EXPECT_EQ(shown, real) << x << "," << y;
                        continue;
                    }
                    // Adds up the alphas as fractions: 400 pixels at alpha 128 give about 200.
                    // Pixels that are whole in the blended image were skipped above and enter
                    // neither strength nor kept.
                    strength += qAlpha(real) / 255.0;
                    fadingSeen += qAlpha(real) > 0;
                    if (qAlpha(shown) == 0)
                        continue;
                    ++kept;
                    int nearest = 255;
                    for (QRgb colour : c.palette)
                        nearest = std::min(nearest, colourDistance(shown, colour));
                    foreign += nearest > 12;
                }
            EXPECT_EQ(partial, 0) << "pixels neither whole nor left out";
            EXPECT_EQ(foreign, 0) << "kept pixels not in the element's own colours";
            // No more pixels kept than the element's alpha adds up to, and not much fewer: only the faintest,
            // whose colour is not held closely, go.
            EXPECT_LE(kept, 1.1 * strength + 25);
            EXPECT_GE(kept, 0.5 * strength - 40);
            if (c.fadesOut) {
                EXPECT_LE(kept, lastKept) << "the fading element keeps fewer pixels from frame to frame";
                lastKept = kept;
            }
            if (moment == 3)
                saveScreenshot(
                    dithered,
                    QStringLiteral("dithered-%1.png").arg(QString::fromLatin1(c.name).section(QLatin1Char(' '), 0, 0)));
        }
        EXPECT_GT(fadingSeen, 0) << "no moment showed the element fading";
        if (c.fadesOut) {
            EXPECT_EQ(lastKept, 0) << "the element fades out completely";
        }
    }
}

TEST_F(DarorRendererTest, WithoutTranslucencyEveryElementIsWholeOrNotDrawnAndTheSpriteIsKeptAsItIs)
{
    // What is dithered is found from what the frame draws: each element that may be partly transparent, over a
    // sprite scaled and placed between whole pixels, which never is, at one and two pixels a point.
    QImage meme(10, 10, QImage::Format_RGB32);
    meme.fill(Qt::white);
    const struct
    {
        const char* name;
        std::function<void()> start;
        std::function<void(DarorFrame&)> adjust;
        double scale;
        bool soft;
    } cases[] = {
        {"breathing, docked", [] {},
         [](DarorFrame& f) {
             // These factors put cell edges between whole pixels, where smoothed drawing would
             // leave partly transparent borders. The case's soft flag is false, so one such pixel
             // fails it.
             f.pose.sx = 1.037;
             f.pose.sy = 0.961;
             f.pose.xOff = 0.61;
             f.pose.yOff = 0.37;
         },
         0.75, false},
        {"hearts after petting", [&] { model.pet(); }, [](DarorFrame&) {}, 1.0, true},
        {"badge", [] {}, [](DarorFrame& f) { f.showBadge = true; }, 1.0, true},
        {"meme fading out", [&] { model.showMeme({meme}, {1.0}, 0.5); }, [](DarorFrame&) {}, 1.0, true},
    };
    const QSize size(180, 190);
    for (const auto& c : cases) {
        model.setDockScale(c.scale);
        c.start();
        clock.advance(0.3);
        model.tick();
        DarorFrame frame = model.frame(clock.now());
        c.adjust(frame);
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << ratio);
            const auto draw = [&](bool translucent) {
                renderer.setTranslucent(translucent);
                // The image has size * ratio real pixels, but the renderer is still given the size
                // in points. At ratio 2 that is 360 by 380 pixels, and the loops below walk the
                // real ones.
                QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                renderer.render(image, model, frame, size, clock.now());
                return image;
            };
            const QImage blended = draw(true);
            const QImage dithered = draw(false);
            int partial = 0;
            int changed = 0;
            int fading = 0;
            for (int y = 0; y < blended.height(); ++y)
                for (int x = 0; x < blended.width(); ++x) {
                    const int alpha = qAlpha(dithered.pixel(x, y));
                    partial += alpha != 0 && alpha != 255;
                    fading += qAlpha(blended.pixel(x, y)) != 0 && qAlpha(blended.pixel(x, y)) != 255;
                    changed += qAlpha(blended.pixel(x, y)) == 255 && dithered.pixel(x, y) != blended.pixel(x, y);
                }
            EXPECT_EQ(partial, 0) << "pixels neither whole nor left out";
            EXPECT_EQ(changed, 0) << "whole pixels the dither changed";
            // Confirms that each case shows what it is meant to. If a soft element were missing
            // from the frame, the two checks above would pass without any dithering having been
            // tested.
            EXPECT_EQ(fading > 0, c.soft) << "pixels the case draws partly transparent";
        }
    }
}

} // namespace
