// Writes the program's icon from the buddy's own pixel art (the mouse the tray shows, standing, eyes open):
//   make_icon <folder>   ->  <folder>/quillmere.svg and <folder>/quillmere-<size>.png for every hicolor size
// Run by the build, so the icon never drifts from the sprite.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <array>
#include <cstdio>
#include <optional>

#include "models/MascotGait.h"
#include "models/MascotSprite.h"

namespace {

constexpr int columns = 16;
constexpr int rows = 8;
constexpr std::array sizes = {16, 22, 24, 32, 48, 64, 128, 256};

using Grid = std::array<std::array<std::optional<MascotRGB>, columns>, rows>;

// Later layers paint over earlier ones, as the buddy's window draws them.
Grid buddy()
{
    const MascotSprite& sprite = MascotSprite::mouse();
    Grid grid;
    const auto put = [&grid](int row, int col, const MascotRGB& rgb) {
        if (row >= 0 && row < rows && col >= 0 && col < columns)
            grid[row][col] = rgb;
    };
    for (const MascotSprite::Cell& c : sprite.cells(sprite.body, {}))
        put(c.row, c.col, c.rgb);
    for (const MascotSprite::Cell& c : sprite.cells(sprite.legRows(MascotGait::idle), {}))
        put(c.row + 6, c.col, c.rgb);
    for (const MascotSprite::Position& claw : sprite.claws)
        put(claw.row, claw.col, sprite.pawColor);
    for (int col : sprite.eyeCols) {
        for (int dr = 0; dr < 2; ++dr) {
            for (int dc = 0; dc < 2; ++dc)
                put(sprite.eyeRow + dr, col + dc, sprite.eyeColor);
        }
    }
    return grid;
}

QString hex(const MascotRGB& rgb)
{
    return QStringLiteral("#%1%2%3")
        .arg(rgb.red, 2, 16, QLatin1Char('0'))
        .arg(rgb.green, 2, 16, QLatin1Char('0'))
        .arg(rgb.blue, 2, 16, QLatin1Char('0'));
}

// A 16 by 16 canvas with the 16 by 8 figure in the middle; runs of one colour become one rectangle.
QByteArray svg(const Grid& grid)
{
    const int top = (columns - rows) / 2;
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                                 "viewBox=\"0 0 16 16\" shape-rendering=\"crispEdges\">\n");
    for (int row = 0; row < rows; ++row) {
        int col = 0;
        while (col < columns) {
            const std::optional<MascotRGB>& colour = grid[row][col];
            int end = col + 1;
            while (end < columns && grid[row][end] == colour)
                ++end;
            if (colour)
                out += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"1\" fill=\"%4\"/>\n")
                           .arg(col)
                           .arg(top + row)
                           .arg(end - col)
                           .arg(hex(*colour));
            col = end;
        }
    }
    out += QStringLiteral("</svg>\n");
    return out.toUtf8();
}

// Whole pixels per cell, so the art stays sharp at every size; what is left over is an even margin.
QImage png(const Grid& grid, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const int cell = size / columns;
    const int left = (size - cell * columns) / 2;
    const int top = (size - cell * rows) / 2;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            const std::optional<MascotRGB>& colour = grid[row][col];
            if (!colour)
                continue;
            for (int y = top + row * cell; y < top + (row + 1) * cell; ++y) {
                for (int x = left + col * cell; x < left + (col + 1) * cell; ++x)
                    image.setPixel(x, y, qRgba(colour->red, colour->green, colour->blue, 255));
            }
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon <output folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "make_icon: cannot create %s\n", argv[1]);
        return 1;
    }
    const Grid grid = buddy();
    QFile vector(folder.filePath(QStringLiteral("quillmere.svg")));
    if (!vector.open(QIODevice::WriteOnly | QIODevice::Truncate) || vector.write(svg(grid)) < 0 || !vector.flush()) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(vector.fileName()));
        return 1;
    }
    for (int size : sizes) {
        const QString path = folder.filePath(QStringLiteral("quillmere-%1.png").arg(size));
        if (!png(grid, size).save(path, "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
