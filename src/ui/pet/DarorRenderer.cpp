/*
 * Paints one frame of the buddy: matrix rain at the back, then the sprite or a meme card, then
 * sleep letters, hearts and a badge. render() clears and repaints the whole picture or some pixels
 * of it, while draw() notes in m_softArea where it may leave partly transparent pixels. Unless
 * m_translucent is set, those places are then dithered to pixels that are either opaque or empty.
 * Positions are worked out with y pointing up and turned over just before painting. Sprites, rain
 * glyphs, letters and badge marks are rendered on first need and kept as images under keys.
 */
#include "pet/DarorRenderer.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <tuple>

#include "pet/RegionPaint.h"

namespace {

constexpr double pi = std::numbers::pi;
// How much room above its start the largest sleep letter needs, in points per point of its size, to rise clear of
// the others.
constexpr double letterRoomPerPoint = 3.0;

double fract(double x)
{
    // floor() keeps the result in [0, 1) for negative input too: -0.25 gives 0.75, where fmod()
    // would give -0.25. The rain's sine seeds rely on this.
    return x - std::floor(x);
}

// An image keeps the paint engine it was drawn with (a few KB) for as long as it lives; the caches keep plain
// copies.
QImage withoutPaintEngine(const QImage& painted)
{
    // copy() makes new pixel data. A plain assignment would share the old data, and the engine
    // with it.
    return painted.copy();
}

// One pixel per point, with the text's box at (2, 2) inside a 2-point margin; null when no bitmap can be made.
QImage prerenderText(const QString& text, const QFont& font, const QColor& color)
{
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    const double height = metrics.height();
    QImage image(int(std::ceil(width)) + 4, int(std::ceil(height)) + 4, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(2, 2, width + 1, height), Qt::AlignLeft | Qt::AlignTop, text);
    painter.end();
    return withoutPaintEngine(image);
}

QFont boldSystemFont(double size)
{
    QFont font = QGuiApplication::font();
    // QFont refuses a pixel size of 0 or less, so a size such as 0.3, which rounds to 0, is raised
    // to 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setBold(true);
    return font;
}

const QColor& rainLevelColor(int level)
{
    // From dark to nearly white; level 3 is what the leading glyph of a rain column uses.
    static const QColor colors[4] = {QColor::fromRgbF(0.04f, 0.32f, 0.09f), QColor::fromRgbF(0.08f, 0.58f, 0.16f),
                                     QColor::fromRgbF(0.16f, 0.85f, 0.28f), QColor::fromRgbF(0.75f, 1.0f, 0.78f)};
    return colors[std::clamp(level, 0, 3)];
}

// Converts a rectangle of the view's y-up coordinates into the painter's y-down ones.
QRectF flipped(double x, double y, double w, double h, double viewHeight)
{
    // The rectangle's top edge is y + h when y points up, so the height is taken off as well: y 20
    // and h 12 in a view 100 high give a top of 68.
    return QRectF(x, viewHeight - y - h, w, h);
}

} // namespace

bool operator<(const BitmapKey& a, const BitmapKey& b)
{
    // Each field that changes what renderSprite() draws belongs in both lists, in the same order.
    // Two keys that differ only in a field left out would count as equivalent, and the cache could
    // hand out the wrong bitmap.
    return std::tie(a.sprite, a.gait, a.eyeStyle, a.dx, a.dy, a.showGlasses, a.showLaptop, a.pawFrame) <
           std::tie(b.sprite, b.gait, b.eyeStyle, b.dx, b.dy, b.showGlasses, b.showLaptop, b.pawFrame);
}

const QString& DarorRenderer::rainGlyphs()
{
    static const QString glyphs = QString::fromUtf8("ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿ0123456789=+*<>");
    return glyphs;
}

DarorRenderer::Metrics DarorRenderer::metrics(QSizeF size)
{
    Metrics m;
    // The sprite is 16 cells wide and 8 high, so 17 and 9.5 leave a little room around it. A view
    // of 120 by 100 gives px 7.06, p 7 and a sprite 112 wide. Rounding down to whole points keeps
    // all cells equally large; a view narrower than 17 points gives p 0 and no visible sprite.
    m.px = std::min({8.0, size.height() / 9.5, size.width() / 17.0});
    m.p = int(std::floor(m.px));
    m.spriteWidth = 16 * m.p;
    return m;
}

BitmapKey DarorRenderer::bitmapKey(const DarorViewModel& model, const DarorFrame& frame)
{
    // The sprite enters the key by its id alone, so two sprites with different pixels must not
    // share an id.
    return BitmapKey{model.sprite().id, frame.gait,        frame.eyeStyle,   model.look().x(),
                     model.look().y(),  frame.showGlasses, frame.showLaptop, frame.pawFrame};
}

QImage DarorRenderer::renderSprite(const MascotSprite& sprite, const BitmapKey& key)
{
    // With glasses a cell is 3 by 3 pixels and the image 48 by 24, otherwise one pixel and 16 by
    // 8. The laptop below is placed in the fine pixels, from x 22 on, so without glasses pixel()
    // drops all of it.
    const int k = key.showGlasses ? 3 : 1;
    QImage image(16 * k, 8 * k, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    const auto pixel = [&image](int x, int y, const MascotRGB& c) {
        // Eyes that look aside or parts placed at the rim may fall off the grid; they are cut off
        // here, as setPixel() must not get a position outside the image.
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
            image.setPixel(x, y, qRgba(c.red, c.green, c.blue, 255));
    };
    const auto cell = [&](int row, int col, const MascotRGB& c) {
        for (int y = k * row; y < k * row + k; ++y)
            for (int x = k * col; x < k * col + k; ++x)
                pixel(x, y, c);
    };

    // Later parts overwrite earlier ones, so the order from body to laptop decides what covers
    // what.
    for (const auto& c : sprite.cells(sprite.body, key.showGlasses ? sprite.hiddenWithGlasses : QSet<QChar>()))
        cell(c.row, c.col, c.rgb);
    // The leg pattern has its own rows: its row 0 lands on row 6 of the sprite's 8.
    for (const auto& c : sprite.cells(sprite.legRows(key.gait), {}))
        cell(c.row + 6, c.col, c.rgb);
    if (!key.showGlasses)
        for (const auto& claw : sprite.claws)
            cell(claw.row, claw.col, sprite.pawColor);

    const int r = sprite.eyeRow;
    for (int col : sprite.eyeCols) {
        // The glasses are painted one column to the right as well, by paint() below, so eyes and
        // frames have to move together.
        const int c = key.showGlasses ? col + 1 : col;
        const MascotRGB& eye = sprite.eyeColor;
        // Only the normal style follows the look. Rows count downwards, so dy is subtracted: with
        // the eye row at 2 and dy 1, the eye covers rows 1 and 2 instead of 2 and 3.
        switch (key.eyeStyle) {
        case EyeStyle::normal:
            cell(r - key.dy, c + key.dx, eye);
            cell(r - key.dy, c + 1 + key.dx, eye);
            cell(r + 1 - key.dy, c + key.dx, eye);
            cell(r + 1 - key.dy, c + 1 + key.dx, eye);
            break;
        case EyeStyle::closed:
            cell(r + 1, c, eye);
            cell(r + 1, c + 1, eye);
            break;
        case EyeStyle::wide:
            for (int row = r - 1; row <= r + 1; ++row) {
                cell(row, c, eye);
                cell(row, c + 1, eye);
            }
            break;
        case EyeStyle::happy:
            cell(r, c, eye);
            cell(r + 1, c - 1, eye);
            cell(r + 1, c + 1, eye);
            break;
        }
    }

    if (key.showGlasses) {
        const int g = sprite.glassesRowOffset();
        const MascotRGB frame{18, 18, 22};
        const auto paint = [&](int row, int col, const MascotRGB& c) { cell(g + row, col + 1, c); };
        // Two rings of 4 by 4 cells start at columns 3 and 9, which leaves columns 7 and 8 for the
        // bridge.
        for (int left : {3, 9}) {
            for (int row = 0; row < 4; ++row)
                for (int col = left; col < left + 4; ++col)
                    if (row == 0 || row == 3 || col == left || col == left + 3)
                        paint(row, col, frame);
        }
        paint(1, 7, frame);
        paint(1, 8, frame);
        for (int row : {1, 2})
            for (int col : {4, 5, 10, 11})
                paint(row, col, frame);
        // The glints go over the filled lenses, so they have to be painted after them.
        paint(1, 4, {240, 240, 245});
        paint(1, 10, {240, 240, 245});
    }

    if (key.showLaptop) {
        const MascotRGB deck[3] = {{150, 150, 163}, {126, 126, 139}, {104, 104, 117}};
        for (int i = 0; i < 3; ++i)
            for (int x = 22; x <= 44; ++x)
                pixel(x, 19 + i, deck[i]);
        for (int y = 8; y <= 19; ++y) {
            // The screen's left edge leans right by one pixel for every four rows up: s is 0 at y
            // 19, 1 at y 15 and 2 from y 11 to the top. The right edge stays at 43.
            const int s = (19 - y) / 4;
            pixel(33 + s, y, {60, 60, 68});
            for (int x = 34 + s; x <= 42; ++x)
                pixel(x, y, {86, 86, 96});
            pixel(43, y, {110, 110, 123});
        }
        for (int y = 12; y <= 14; ++y)
            for (int x = 38; x <= 40; ++x)
                pixel(x, y, {225, 225, 232});
        // The paws move in opposite directions: frame 0 puts them at rows 18 and 19, frame 1 at 19
        // and 18, which reads as typing.
        const int f = key.pawFrame;
        for (int x : {27, 28})
            pixel(x, 18 + f, sprite.pawColor);
        for (int x : {31, 32})
            pixel(x, 19 - f, sprite.pawColor);
    }
    return image;
}

const QImage& DarorRenderer::spriteImage(const MascotSprite& sprite, const BitmapKey& key)
{
    auto cached = m_bitmapCache.find(key);
    if (cached == m_bitmapCache.end())
        cached = m_bitmapCache.emplace(key, renderSprite(sprite, key)).first;
    // A null image from a failed allocation is cached like any other, so draw() tests for it
    // before painting.
    return cached->second;
}

void DarorRenderer::render(QImage& picture, const DarorViewModel& model, const DarorFrame& frame, QSizeF size,
                           double now)
{
    render(picture, model, frame, size, now, QRegion(picture.rect()));
}

void DarorRenderer::render(QImage& picture, const DarorViewModel& model, const DarorFrame& frame, QSizeF size,
                           double now, const QRegion& pixels)
{
    const QRegion area = pixels & picture.rect();
    // Collected afresh by the draw() calls below, so that dithering covers only what this frame
    // drew softly.
    m_softArea = QRegion();
    if (area == QRegion(picture.rect())) {
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        draw(painter, model, frame, size, now);
    } else if (!area.isEmpty()) {
        QPainter painter(&picture);
        const qreal ratio = picture.devicePixelRatio();
        // One rectangle at a time, clipped in the picture's own pixels: a clip of many rectangles, or one in points,
        // would not be the pixels asked for.
        for (const QRect& r : area) {
            // The old pixels are zeroed first: the painter blends, so drawing over them would add
            // the new frame to the last one. Writing QRgb values directly needs a picture with 32
            // bits per pixel.
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(picture.scanLine(y)) + r.left(), r.width(), QRgb(0));
            painter.resetTransform();
            // Undoes the painter's own scaling for the device pixel ratio while the clip is set;
            // at ratio 2, a left edge of 10 would otherwise clip from pixel 20. The clip stays in
            // place when the transform is reset, and draw() works in points again.
            painter.scale(1 / ratio, 1 / ratio);
            painter.setClipRect(r);
            painter.resetTransform();
            draw(painter, model, frame, size, now);
        }
    }
    if (m_translucent || m_softArea.isEmpty())
        return;
    // In the picture's pixels, a pixel more each way for how a scaled place rounds.
    QRegion soft;
    for (const QRect& r : inDevicePixels(m_softArea, picture.devicePixelRatio()))
        soft += r.adjusted(-1, -1, 1, 1);
    // Limited to the pixels just drawn; the rest of the picture still holds what earlier calls
    // left there.
    ditherToWholePixels(picture, soft & area);
}

void DarorRenderer::ditherToWholePixels(QImage& picture)
{
    ditherToWholePixels(picture, QRegion(picture.rect()));
}

void DarorRenderer::ditherToWholePixels(QImage& picture, const QRegion& area)
{
    // A 4 by 4 ordered (Bayer) matrix: a pixel of alpha a stays in the cells whose threshold lies below a, so a fade
    // thins out evenly and a fainter pixel keeps a subset of the cells a stronger one keeps.
    static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // The pixel arithmetic below holds for this format alone, so any other picture is left
    // unchanged.
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const double ratio = picture.devicePixelRatio();
    const QRect bounds = picture.rect();
    for (const QRect& r : area) {
        const QRect rect = r & bounds;
        const int right = rect.right();
        // Each pixel's column of the matrix, worked out once for all the lines.
        QVarLengthArray<std::uint8_t, 512> columns(std::max(0, rect.width()));
        // Dividing by the ratio keeps a cell of the pattern one point wide: at ratio 2, pixels 0
        // and 1 both use column 0. The mask with 3 repeats the pattern every four points.
        for (int x = rect.left(); x <= right; ++x)
            columns[x - rect.left()] = std::uint8_t(int(std::floor(x / ratio)) & 3);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            const int* thresholds = bayer[int(std::floor(y / ratio)) & 3];
            for (int x = rect.left(); x <= right; ++x) {
                // Nearly every pixel is drawn fully or not at all: two are looked at in one go.
                if (x < right) {
                    // x < right guarantees a second pixel to read. When both are empty or both
                    // opaque, the extra step here and the loop's own skip the pair; a mixed pair
                    // falls through and only its first pixel is handled in this pass.
                    const std::uint64_t alphas = alphasOfTwo(line + x);
                    if (alphas == 0 || alphas == bothOpaque) {
                        ++x;
                        continue;
                    }
                }
                const int alpha = qAlpha(line[x]);
                if (alpha == 255 || alpha == 0)
                    continue;
                const int col = columns[x - rect.left()];
                // Thresholds (b + 1) / 17 of the full 255: the faintest pixels, whose colour the premultiplied value
                // no longer holds closely, are never kept.
                if (17 * alpha > (thresholds[col] + 1) * 255) {
                    // Alpha 128 gives 2176, which beats the thresholds of cells 0 to 7 (at most
                    // 2040) but not that of cell 8 (2295), so half the pixels stay. A kept pixel
                    // needs its full colour back: a premultiplied 64 at alpha 128 becomes about
                    // 128, and raising the alpha alone would darken it.
                    const QRgb colour = qUnpremultiply(line[x]);
                    line[x] = qRgba(qRed(colour), qGreen(colour), qBlue(colour), 255);
                } else {
                    line[x] = 0;
                }
            }
        }
    }
}

void DarorRenderer::draw(QPainter& painter, const DarorViewModel& model, QSizeF size, double now)
{
    draw(painter, model, model.frame(now), size, now);
}

void DarorRenderer::draw(QPainter& painter, const DarorViewModel& model, const DarorFrame& frame, QSizeF size,
                         double now)
{
    const double W = size.width();
    const double H = size.height();
    const DarorPose& pose = frame.pose;
    const Metrics m = metrics(size);
    const int p = m.p;
    const double SW = m.spriteWidth;
    // cx and cy are the sprite's centre, with cy measured from the bottom edge, so a positive yOff
    // lifts the buddy. Letters, hearts and badge are placed from the same centre and move with it.
    const double cx = W / 2 + pose.xOff;
    const double cy = H / 2 + pose.yOff + 2;

    // What is drawn partly transparent: the sprite never is.
    const QRect view = QRectF(0, 0, W, H).toAlignedRect();
    if (model.matrixEnergy() > 0.02) {
        drawMatrixRain(painter, model, size, now);
        m_softArea = view;
    }

    const QImage& sprite = spriteImage(model.sprite(), bitmapKey(model, frame));
    if (!model.isShowingMeme() && !sprite.isNull()) {
        painter.save();
        // The origin moves to the sprite's centre before scaling, so that the pose's stretch and
        // the dock scale act around the centre and do not shift the buddy.
        painter.translate(cx, H - cy);
        painter.scale(pose.sx * model.dockScale(), pose.sy * model.dockScale());
        // Without smoothing the cells keep hard edges and full alpha, which is why the sprite is
        // not added to m_softArea.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(-SW / 2, -4.0 * p, SW, 8.0 * p), sprite);
        painter.restore();
    }

    if (model.isShowingMeme()) {
        drawMeme(painter, model, size, now);
        m_softArea = view;
        // A meme takes the buddy's place: letters, hearts and badge are left out as long as it
        // shows.
        return;
    }

    if (frame.showLetters) {
        for (const LetterPlacement& letter : letterPlacements(model, frame, size, now)) {
            painter.setOpacity(letter.opacity);
            painter.drawImage(letter.rect, letter.image);
            m_softArea += letter.rect.toAlignedRect();
        }
        // The letters set the opacity without save() and restore(), so it has to be put back or
        // the hearts and the badge would be faded too.
        painter.setOpacity(1);
    } else if (!m_zGlyphCache.isEmpty()) {
        // Letter sizes follow the sleep amount, so falling asleep fills this cache with many
        // sizes. They are dropped as soon as no letters are shown.
        m_zGlyphCache.clear();
    }

    if (!model.hearts().isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        static constexpr bool heartShape[3][3] = {{true, false, true}, {true, true, true}, {false, true, false}};
        for (const DarorHeart& heart : model.hearts()) {
            if (now < heart.born)
                continue;
            const double a = now - heart.born;
            // A heart fades evenly over 1.4 seconds while it rises 22 points a second: after 0.7
            // seconds it is half gone and 15.4 points up.
            const double alpha = std::max(0.0, 1 - a / 1.4);
            const double c = 0.8 * p;
            const double x0 = cx + heart.x - 1.5 * c;
            const double y0 = cy + 0.18 * SW + 22 * a;
            // All cells go into one path and are filled once. Filling them one by one would let
            // antialiasing show seams between neighbours.
            QPainterPath path;
            for (int r = 0; r < 3; ++r)
                for (int j = 0; j < 3; ++j)
                    if (heartShape[r][j])
                        path.addRect(flipped(x0 + j * c, y0 + (2 - r) * c, c, c, H));
            QColor color = heartColor();
            color.setAlphaF(float(alpha));
            painter.fillPath(path, color);
            m_softArea += path.boundingRect().toAlignedRect();
        }
        painter.restore();
    }

    if (frame.showBadge) {
        const double r = 1.8 * p;
        const double bx = cx + 0.42 * SW;
        const double by = cy + 4.6 * p;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badgeColor());
        painter.drawEllipse(QPointF(bx, H - by), r, r);
        m_softArea += QRectF(bx - r, H - by - r, 2 * r, 2 * r).toAlignedRect();
        painter.restore();
        const QImage& mark = badgeMarkImage(1.5 * r);
        if (!mark.isNull()) {
            const double w = mark.width();
            const double h = mark.height();
            // The bitmap has a 2-point margin around the text, so half the text's box plus that
            // margin centres the mark on the disc.
            const QRectF at = flipped(bx - (w - 4) / 2 - 2, by - (h - 4) / 2 - 2, w, h, H);
            painter.drawImage(at, mark);
            m_softArea += at.toAlignedRect();
        }
    }
}

void DarorRenderer::drawMatrixRain(QPainter& painter, const DarorViewModel& model, QSizeF size, double now)
{
    const double W = size.width();
    const double H = size.height();
    const int n = std::max(1, int(std::floor(W / 13)));
    // The columns are rebuilt when the width gives another count, one for each 13 points. The sine
    // hash has no random state, so a given count produces the same rain each time: column 0 has
    // phase 0, speed 55 and trail 9.
    if (int(m_rainSeed.size()) != n) {
        m_rainSeed.clear();
        for (int i = 0; i < n; ++i) {
            RainColumn column;
            column.phase = fract(std::sin(12.9898 * i) * 43758.5453);
            column.speed = 55 + 50 * fract(std::sin(78.233 * i) * 12543.123);
            column.trail = 9 + int(std::floor(6 * column.phase));
            m_rainSeed.push_back(column);
        }
    }
    const double energy = model.matrixEnergy();
    // The glyphs change 2.5 times a second. The value goes through a signed integer because
    // converting a negative double straight to an unsigned one is undefined.
    const std::uint64_t base = std::uint64_t(std::int64_t(std::floor(2.5 * now))) * 2654435761ULL;
    for (int i = 0; i < n; ++i) {
        const RainColumn& column = m_rainSeed[std::size_t(i)];
        const std::uint64_t seed = base + std::uint64_t(i) * 82287508591ULL;
        // The cycle covers the view, the trail and 40 points more. The head starts 20 points above
        // the view, and when the cycle ends the last glyph of the trail is at -32, so the jump
        // back to the top happens out of sight.
        const double cycle = 12.0 * column.trail + H + 40;
        const double head = std::fmod(column.speed * now + column.phase * cycle, cycle);
        for (int j = 0; j < column.trail; ++j) {
            // Larger j lies higher up, so the trail follows above the falling head.
            const double y = H + 20 - head + 12.0 * j;
            if (!(y > -12 && y < H))
                continue;
            // 30 is the number of characters in rainGlyphs(). Keep the two in step, or
            // renderRainGlyph() would ask for a character past the end of a shorter string.
            const int index = int((seed + std::uint64_t(j) * 18581050327ULL) % 30);
            const double fade = 1 - double(j) / column.trail;
            // The head alone gets level 3. In a trail of 9, glyph 1 gets level 2, glyph 4 level 1
            // and glyph 7 level 0, so colour and alpha fade together.
            const int level = j == 0 ? 3 : std::min(int(std::floor(3 * fade)), 2);
            const double alpha = (j == 0 ? 0.95 : 0.8 * fade) * energy;
            painter.setOpacity(alpha);
            painter.drawImage(flipped(13.0 * i + 1, y, 11, 12, H), rainGlyphImage(index, level));
        }
    }
    painter.setOpacity(1);
}

QFont DarorRenderer::rainFont()
{
    // The CJK monospace face carries the half-width katakana as well as the digits.
    QFont font(QStringLiteral("Noto Sans Mono CJK JP"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(10);
    font.setBold(true);
    return font;
}

const QImage& DarorRenderer::rainGlyphImage(int index, int level)
{
    if (m_rainGlyphCache.isEmpty())
        m_rainGlyphCache = renderRainGlyphsAway();
    // Four levels per glyph: index 7 at level 2 has key 30. renderRainGlyphsAway() fills the hash
    // with the same formula, so both have to change together.
    const int key = index * 4 + level;
    auto it = m_rainGlyphCache.find(key);
    if (it != m_rainGlyphCache.end())
        return *it;
    return *m_rainGlyphCache.insert(key, renderRainGlyph(index, level));
}

QHash<int, QImage> DarorRenderer::renderRainGlyphsAway()
{
    // Fonts and their caches belong to the thread that used them. The CJK face is needed for these 120 small images
    // only, so they are drawn on a thread that ends with them: the face is not kept mapped for the rest of the day.
    QHash<int, QImage> glyphs;
    std::unique_ptr<QThread> thread(QThread::create([&glyphs] {
        for (int index = 0; index < rainGlyphs().size(); ++index)
            for (int level = 0; level < 4; ++level)
                glyphs.insert(index * 4 + level, renderRainGlyph(index, level));
    }));
    thread->start();
    // The thread writes into the local hash by reference, so the function must not return before
    // it has ended.
    thread->wait();
    return glyphs;
}

QImage DarorRenderer::renderRainGlyph(int index, int level)
{
    QImage image(11, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QFont font = rainFont();
    const QFontMetricsF metrics(font);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(rainLevelColor(level));
    // The glyph's box sits one pixel below the bitmap's bottom edge.
    const double h = metrics.height();
    painter.drawText(QRectF(0, 13 - h, 11, h), Qt::AlignLeft | Qt::AlignTop, rainGlyphs().at(index));
    painter.end();
    return withoutPaintEngine(image);
}

QVarLengthArray<DarorRenderer::LetterPlacement, 3>
DarorRenderer::letterPlacements(const DarorViewModel& model, const DarorFrame& frame, QSizeF size, double now)
{
    QVarLengthArray<LetterPlacement, 3> letters;
    if (!frame.showLetters)
        return letters;
    const double H = size.height();
    const Metrics m = metrics(size);
    const int p = m.p;
    const double SW = m.spriteWidth;
    const double cx = size.width() / 2 + frame.pose.xOff;
    const double cy = H / 2 + frame.pose.yOff + 2;
    const double A = model.sleepAmount();
    const double u = now - model.startTime();
    // Where the view has no room for the letters to rise apart (the docked buddy's view is barely taller than its
    // sprite), they are drawn smaller and drift less, rather than piling up at the top where the view clips them.
    const double start = cy + 1.6 * p;
    // The divisor is three times the size of the largest letter, the one with i = 2. At sleep
    // amount 1 that is 156 points: 78 points of room give fit 0.5, and 156 or more give full size.
    const double fit = std::clamp((H - start) / (letterRoomPerPoint * (20 + 9 * 2 + 14 * A)), 0.0, 1.0);
    for (int i = 0; i < 3; ++i) {
        const double z = fit * (20 + 9 * i + 14 * A);
        // A letter takes about 3.3 seconds to rise, and the three start a third of a cycle apart.
        const double q = fract(0.3 * u + 0.33 * i);
        // A copy that shares the pixels: a later insertion may move what the cache holds.
        const Glyph glyph = zGlyph(i, z);
        if (glyph.image.isNull())
            continue;
        // The rise is at least 20 points: with H 200 and z 34 it is 50, but with H 100 the formula
        // gives 8 and 20 is used.
        const double R = 0.42 * H - z > 20 ? 0.42 * H - z : 20;
        // Inside the view, which clips them.
        const double x =
            std::min(cx + 0.28 * SW + fit * (1.1 * i * p + 1.2 * q * p) - 2, size.width() - glyph.box.width());
        // The -2 makes up for the margin in the bitmap, and both limits keep the letter below the
        // view's top edge.
        const double y = std::min(std::min(H - 1.25 * z, start + q * R) - 2, H - glyph.box.height());
        const QRectF box = flipped(x, y, glyph.box.width(), glyph.box.height(), H);
        // The place is worked out for the whole text box and then moved by the crop's offset, so
        // cropping does not shift the letter. The sine makes the opacity 0 at both ends of the
        // rise, which hides the jump back to the start.
        letters.append({glyph.image, QRectF(box.topLeft() + QPointF(glyph.offset), QSizeF(glyph.image.size())),
                        std::sin(pi * q) * 0.85 * A});
    }
    return letters;
}

// Takes the same placements as draw(), so the result matches a frame only when model, frame, size
// and time are the ones passed to it.
QRegion DarorRenderer::lettersArea(const DarorViewModel& model, const DarorFrame& frame, QSizeF size, double now)
{
    QRegion area;
    // A pixel more each way for how the painter rounds a fractional place.
    for (const LetterPlacement& letter : letterPlacements(model, frame, size, now))
        area += letter.rect.toAlignedRect().adjusted(-1, -1, 1, 1);
    return area;
}

const DarorRenderer::Glyph& DarorRenderer::zGlyph(int index, double size)
{
    // Sizes are cached in quarter steps: index 1 at 34.3 has key 4096 + 137. Sizes within the same
    // quarter share the image that was made first.
    const int key = index * 4096 + int(std::floor(4 * size));
    auto it = m_zGlyphCache.find(key);
    if (it != m_zGlyphCache.end())
        return *it;
    // The text's box is mostly empty around a small letter, and each frame repaints (and at a device pixel ratio of 2,
    // renders, reads and sends four times over) the area the letters are drawn in: only the drawn pixels are kept.
    const QImage whole = prerenderText(QStringLiteral("z"), boldSystemFont(size), sleepLetterColor());
    Glyph glyph{QImage(), QPoint(), whole.size()};
    QRect drawn;
    for (int y = 0; y < whole.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
        for (int x = 0; x < whole.width(); ++x)
            if (qAlpha(line[x]) != 0)
                drawn |= QRect(x, y, 1, 1);
    }
    // A bitmap with nothing drawn leaves the image null. It is cached all the same, and
    // letterPlacements() skips it.
    if (!drawn.isEmpty()) {
        glyph.image = whole.copy(drawn);
        glyph.offset = drawn.topLeft();
    }
    return *m_zGlyphCache.insert(key, glyph);
}

const QImage& DarorRenderer::badgeMarkImage(double size)
{
    const int key = int(std::floor(4 * size));
    auto it = m_badgeMarkCache.find(key);
    if (it != m_badgeMarkCache.end())
        return *it;
    return *m_badgeMarkCache.insert(key, prerenderText(QStringLiteral("!"), boldSystemFont(size), Qt::white));
}

QRectF DarorRenderer::memeCardRect(const DarorViewModel& model, QSizeF size) const
{
    QRectF area = model.memeStage().value_or(
        QRectF(0, 0, size.width(), size.height())
            .adjusted(0.05 * size.width(), 0.06 * size.height(), -0.05 * size.width(), -0.06 * size.height()));
    // The card is at most 124 by 104: a view of 200 by 200 without a stage leaves 180 by 176, and
    // the card sits at its full size in the middle.
    const QSizeF card(std::min(area.width(), 124.0), std::min(area.height(), 104.0));
    return QRectF(area.center().x() - card.width() / 2, area.center().y() - card.height() / 2, card.width(),
                  card.height());
}

void DarorRenderer::drawMeme(QPainter& painter, const DarorViewModel& model, QSizeF size, double now)
{
    const double a = now - model.memeStartedAt();
    const double g = std::min(a / 0.45, 1.0);
    // The card grows over 0.45 seconds, slowing towards the end and running slightly past full
    // size: g 0.5 gives 0.95, g 0.8 gives 1.01 and g 1 exactly 1. The lower limit keeps it from
    // having no size at the start.
    const double m = std::max(0.01, (1 - std::pow(1 - g, 3)) * (1 + 0.18 * (1 - g) * std::sin(pi * g)));
    const double d = model.memeDuration() - a;
    // The fade takes the last 0.35 seconds: with 0.07 left the alpha is 0.2, and after the end it
    // stays 0.
    const double alpha = d >= 0.35 ? 1.0 : std::max(0.0, d / 0.35);

    const QImage image = model.memeFrame(a);
    // An empty frame draws nothing; its size is a divisor below.
    if (image.width() < 1 || image.height() < 1)
        return;
    const QRectF card = memeCardRect(model, size);
    // The smaller ratio fits the whole image into the card and keeps its proportions: 248 by 104
    // is halved to 124 by 52. Small images are enlarged.
    const double f = std::min(card.width() / image.width(), card.height() / image.height());
    const QSizeF drawn(m * f * image.width(), m * f * image.height());
    const QRectF rect(card.center().x() - drawn.width() / 2, card.center().y() - drawn.height() / 2, drawn.width(),
                      drawn.height());
    const double radius = std::min(0.12 * std::min(drawn.width(), drawn.height()), 10.0);

    painter.save();
    painter.setOpacity(alpha);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // This light ground shows through wherever the image is transparent.
    painter.fillPath(path, QColor::fromRgbF(0.96f, 0.96f, 0.96f));
    // The clip applies to the image alone. The outline is centred on the path, so the clip has to
    // be gone by then or its outer half would be cut off.
    painter.save();
    painter.setClipPath(path, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(rect, image);
    painter.restore();
    painter.setPen(QPen(QColor(0, 0, 0, 77), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}
