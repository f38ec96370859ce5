#pragma once

#include <QChar>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>

#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "models/MascotGait.h"

// One pixel-art mascot on a 16 by 8 grid: six body rows, two leg rows per gait, letters naming palette colours.
struct MascotSprite
{
    struct Position
    {
        int row = 0;
        int col = 0;
        friend bool operator==(const Position&, const Position&) = default;
    };

    struct Cell
    {
        int row = 0;
        int col = 0;
        MascotRGB rgb;
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    QString id;
    std::map<QChar, MascotRGB> palette;
    QStringList body;
    std::map<MascotGait, QStringList> legs;
    QList<Position> claws;
    int eyeRow = 0;
    QList<int> eyeCols;
    MascotRGB eyeColor;
    MascotRGB pawColor;
    QSet<QChar> hiddenWithGlasses;

    int glassesRowOffset() const { return eyeRow - 1; }

    // The leg rows of that gait, or empty.
    QStringList legRows(MascotGait gait) const;
    // Painted cells of the rows in row-major order; hidden letters and letters without a colour are skipped.
    QList<Cell> cells(const QStringList& rows, const QSet<QChar>& hidden) const;
    // Same shape with the scheme's colours; the id gains "." and the scheme's id.
    MascotSprite recolored(const MascotColorScheme& scheme) const;

    static const MascotSprite& tobbin();
    static const MascotSprite& mouse();
    static const MascotSprite& axolotl();
    static MascotSprite sprite(Mascot mascot);
    // "mouse" and "axolotl" give theirs; every other id the crab.
    static MascotSprite forID(const QString& id);

    friend bool operator==(const MascotSprite&, const MascotSprite&) = default;
};
