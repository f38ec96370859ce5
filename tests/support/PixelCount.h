#pragma once

#include <QColor>
#include <QImage>

#include <cstdlib>

// The pixels of the image within `tolerance` of the colour on every channel: how much of a window filled with it a
// captured, scaled or compressed image still shows.
inline int pixelsLike(const QImage& image, const QColor& colour, int tolerance = 60)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < tolerance && std::abs(c.green() - colour.green()) < tolerance &&
                std::abs(c.blue() - colour.blue()) < tolerance)
                ++count;
        }
    }
    return count;
}
