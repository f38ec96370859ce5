#pragma once

#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QSizeF>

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
