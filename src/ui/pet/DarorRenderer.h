#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <QVarLengthArray>

#include <map>
#include <vector>

#include "pet/DarorViewModel.h"

// Identifies one rendered sprite bitmap: every input of its rendering.
struct BitmapKey
{
    QString sprite;
    MascotGait gait = MascotGait::idle;
    EyeStyle eyeStyle = EyeStyle::normal;
    int dx = 0;
    int dy = 0;
    bool showGlasses = false;
    bool showLaptop = false;
    int pawFrame = 0;

    friend bool operator==(const BitmapKey&, const BitmapKey&) = default;
    friend bool operator<(const BitmapKey& a, const BitmapKey& b);
};

// Draws frames of the buddy with pre-rendered bitmaps: the sprite once per appearance, glyphs once per size.
class DarorRenderer
{
public:
    // Cell geometry of a view of that size, in points.
    struct Metrics
    {
        double px = 0;
        int p = 0;
        int spriteWidth = 0;
    };
    static Metrics metrics(QSizeF size);

    static BitmapKey bitmapKey(const DarorViewModel& model, const DarorFrame& frame);
    // The sprite bitmap of 16 by 8 cells, each k by k pixels (k = 3 with glasses, else 1).
    static QImage renderSprite(const MascotSprite& sprite, const BitmapKey& key);
    static QColor sleepLetterColor() { return QColor(88, 86, 214); }
    static QColor heartColor() { return QColor(255, 45, 85); }
    static QColor badgeColor() { return QColor(255, 59, 48); }

    // Whether what is drawn shows with its real alpha over what lies behind the view. Without (a pet window no
    // compositor blends), see-through pixels would show the window's own backdrop: there a frame drawn by render()
    // keeps each pixel either whole or not drawn at all, and a fading element is dithered away towards whatever is
    // behind the window.
    void setTranslucent(bool translucent) { m_translucent = translucent; }
    bool isTranslucent() const { return m_translucent; }
    // Draws one frame into the picture, which covers the view and is cleared first.
    void render(QImage& picture, const DarorViewModel& model, const DarorFrame& frame, QSizeF size, double now);
    // The same for the picture's pixels in `pixels` alone, the rest left as it was: each pixel comes out as a whole
    // render would draw it.
    void render(QImage& picture, const DarorViewModel& model, const DarorFrame& frame, QSizeF size, double now,
                const QRegion& pixels);
    // Makes each partly transparent pixel either opaque in its own colour or not drawn, by an ordered dither in cells
    // of one point (the pixel-art grid the glyphs are drawn in): the fainter a pixel, the fewer cells keep it. Only the
    // pixels of `area` where given.
    static void ditherToWholePixels(QImage& picture);
    static void ditherToWholePixels(QImage& picture, const QRegion& area);

    // Draws one frame into a painter whose device covers the view (y down, origin top left).
    void draw(QPainter& painter, const DarorViewModel& model, QSizeF size, double now);
    // The same with the pose and expression given.
    void draw(QPainter& painter, const DarorViewModel& model, const DarorFrame& frame, QSizeF size, double now);
    QRectF memeCardRect(const DarorViewModel& model, QSizeF size) const;
    // The pixels the frame's sleep letters cover (none when it shows none), so that a sleeping buddy repaints only
    // what moves.
    QRegion lettersArea(const DarorViewModel& model, const DarorFrame& frame, QSizeF size, double now);

    // The cached bitmap of that appearance, rendered on a miss.
    const QImage& spriteImage(const MascotSprite& sprite, const BitmapKey& key);
    void clearBitmapCache() { m_bitmapCache.clear(); }
    qsizetype bitmapCacheSize() const { return qsizetype(m_bitmapCache.size()); }
    qsizetype zGlyphCacheSize() const { return m_zGlyphCache.size(); }
    qsizetype rainColumns() const { return qsizetype(m_rainSeed.size()); }

    // The 30 characters of the working rain and the face that has them all.
    static const QString& rainGlyphs();
    static QFont rainFont();

private:
    struct LetterPlacement
    {
        QImage image;
        QRectF rect;
        double opacity = 0;
    };
    QVarLengthArray<LetterPlacement, 3> letterPlacements(const DarorViewModel& model, const DarorFrame& frame,
                                                         QSizeF size, double now);

    struct RainColumn
    {
        double phase = 0;
        double speed = 0;
        int trail = 0;
    };

    void drawMatrixRain(QPainter& painter, const DarorViewModel& model, QSizeF size, double now);
    const QImage& rainGlyphImage(int index, int level);
    static QHash<int, QImage> renderRainGlyphsAway();
    static QImage renderRainGlyph(int index, int level);
    // A sleep letter's bitmap cut down to the pixels it draws, where they lie in its whole box, and that box's size.
    struct Glyph
    {
        QImage image;
        QPoint offset;
        QSize box;
    };
    const Glyph& zGlyph(int index, double size);
    const QImage& badgeMarkImage(double size);
    void drawMeme(QPainter& painter, const DarorViewModel& model, QSizeF size, double now);

    std::map<BitmapKey, QImage> m_bitmapCache;
    QHash<int, QImage> m_rainGlyphCache;
    QHash<int, Glyph> m_zGlyphCache;
    QHash<int, QImage> m_badgeMarkCache;
    std::vector<RainColumn> m_rainSeed;
    bool m_translucent = true;
    // Where the frame being drawn may hold partly transparent pixels, in points; only there is it dithered.
    QRegion m_softArea;
};
