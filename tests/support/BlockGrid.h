#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>

// A drawing of solid blocks reduced to one entry a block: every pixel numbered by its colour in `palette` (0 for any
// other colour or a see-through pixel), then each run of equal columns kept once, then each run of equal rows. A pixel
// sprite drawn upright at any scale reduces to what its own bitmap reduces to; one that lands in stair-stepped pieces
// does not.
inline QList<QList<int>> blockGrid(const QImage& image, const QRect& area, const QHash<QRgb, int>& palette)
{
    const QRect inside = area & image.rect();
    QList<QList<int>> columns;
    for (int x = inside.left(); x <= inside.right(); ++x) {
        QList<int> column;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const QRgb pixel = image.pixel(x, y);
            column << (qAlpha(pixel) == 255 ? palette.value(pixel, 0) : 0);
        }
        if (columns.isEmpty() || columns.last() != column)
            columns << column;
    }
    QList<QList<int>> rows;
    for (int y = 0; y < inside.height() && !columns.isEmpty(); ++y) {
        QList<int> row;
        for (const QList<int>& column : columns)
            row << column[y];
        if (rows.isEmpty() || rows.last() != row)
            rows << row;
    }
    return rows;
}

// Numbers from 1 for the opaque colours of a bitmap.
inline QHash<QRgb, int> paletteOf(const QImage& bitmap)
{
    QHash<QRgb, int> palette;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (qAlpha(bitmap.pixel(x, y)) == 255 && !palette.contains(bitmap.pixel(x, y)))
                palette.insert(bitmap.pixel(x, y), int(palette.size()) + 1);
    return palette;
}

// Rows `from` to `to` of a bitmap with a see-through pixel of room on every side but those cut.
inline QImage paddedRows(const QImage& bitmap, int from, int to)
{
    const int top = from > 0 ? 0 : 1;
    QImage padded(bitmap.width() + 2, to - from + 1 + top + 1, QImage::Format_ARGB32_Premultiplied);
    padded.fill(Qt::transparent);
    for (int y = from; y <= to; ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            padded.setPixel(x + 1, y - from + top, bitmap.pixel(x, y));
    return padded;
}
