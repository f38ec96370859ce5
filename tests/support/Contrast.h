#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>

// WCAG contrast of the colours a screen is drawn in.
namespace Contrast {

inline double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A colour with alpha as it shows over an opaque one.
inline QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// The ratio of a colour drawn on a background, from 1 (none) to 21.
inline double ratio(const QColor& text, const QColor& background)
{
    const double a = luminance(over(text, background));
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// What shows behind a widget: the nearest one up the chain that fills its background.
inline QColor backgroundBehind(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if ((w->autoFillBackground() || w->isWindow()) && w->backgroundRole() != QPalette::NoRole)
            return w->palette().color(w->backgroundRole());
    }
    return Qt::white;
}

// A widget's text colour against what is behind it.
inline double ofWidget(const QWidget* widget)
{
    return ratio(widget->palette().color(widget->foregroundRole()), backgroundBehind(widget));
}

// The colour most pixels of `area` have: what a text or a mark is drawn on.
inline QColor dominant(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0xffffffffu;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The pixel of `area` that stands out most from `background`: a text's colour where its strokes are solid.
inline QColor farthest(const QImage& image, const QRect& area, const QColor& background)
{
    QColor best = background;
    double most = 1.0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = QColor::fromRgb(image.pixel(x, y) | 0xff000000u);
            const double r = ratio(pixel, background);
            if (r > most) {
                most = r;
                best = pixel;
            }
        }
    }
    return best;
}

} // namespace Contrast
