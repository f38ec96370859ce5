#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QSizeF>
#include <QTransform>

#include <cstdint>
#include <cstring>

// Paints a repainted region one rectangle at a time, clipped to that rectangle alone. Under a clip of many
// rectangles Qt's raster engine blends or fills line by line and hands anything taller than about a hundred lines to
// its thread pool, waking those threads on every frame; under one rectangle it copies or fills directly.
template <typename Paint> void paintEachRect(QPainter& painter, const QRegion& region, Paint&& paint)
{
    for (const QRect& rect : region) {
        painter.setClipRect(rect);
        paint(rect);
    }
}

// Copies a picture drawn at the device's pixel ratio, its origin at the painter's, into each rectangle of a repainted
// region pixel for pixel. Scaled by the painter, a rectangle whose edge falls inside a device pixel (at a ratio such as
// 1.25) has its place and its size rounded apart, and its lines land a pixel off the picture's: here each is copied
// unscaled, clipped to the device pixels the painter gives the rectangle, which its backdrop fills as well.
inline void copyEachRect(QPainter& painter, const QRegion& region, const QImage& picture)
{
    const qreal ratio = picture.devicePixelRatio();
    const QTransform points = painter.worldTransform();
    const QTransform pixels = QTransform::fromScale(1 / ratio, 1 / ratio) * points;
    for (const QRect& rect : region) {
        painter.setWorldTransform(points);
        painter.setClipRect(rect);
        painter.setWorldTransform(pixels);
        const QRectF area(QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio).toAlignedRect() &
                          picture.rect());
        painter.drawImage(area, picture, area);
    }
    painter.setWorldTransform(points);
}

// The device pixels a region of logical pixels covers at that ratio: each rectangle scaled and grown to whole pixels.
inline QRegion inDevicePixels(const QRegion& region, qreal ratio)
{
    if (ratio == 1)
        return region;
    QRegion pixels;
    for (const QRect& r : region)
        pixels += QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio).toAlignedRect();
    return pixels;
}

// How many device pixels a widget of that size covers at that ratio, as Qt sizes a window's and a view's pictures.
inline QSize inDevicePixels(QSize size, qreal ratio)
{
    return (QSizeF(size) * ratio).toSize();
}

// The alpha bytes of two neighbouring pixels, read in one load and left in their places: 0 when both are see-through,
// `bothOpaque` when both are fully drawn.
inline std::uint64_t alphasOfTwo(const QRgb* pixels)
{
    std::uint64_t two = 0;
    std::memcpy(&two, pixels, sizeof two);
    return two & 0xff000000ff000000u;
}
constexpr std::uint64_t bothOpaque = 0xff000000ff000000u;
