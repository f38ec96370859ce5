/*
 * Holds the pixel art of the three mascots and turns it into coloured cells. Each mascot is built
 * once as a shared constant, with letter rows for the body and for the legs of each gait. A caller
 * picks a sprite by mascot or id, may recolour a copy, and passes body or leg rows to cells(),
 * which looks each letter up in that sprite's palette.
 */
#include "models/MascotSprite.h"

namespace {

// Leg rows per gait, written with the leg letter F.
std::map<MascotGait, QStringList> legsWith(QChar letter)
{
    const auto rows = [letter](const char* six, const char* seven) {
        return QStringList{QString::fromLatin1(six).replace(QChar('F'), letter),
                           QString::fromLatin1(seven).replace(QChar('F'), letter)};
    };
    // Only the lower row differs between gaits. walkA moves the outer legs one column outwards,
    // walkC moves the inner legs one column outwards until each pair touches, and walkB repeats
    // the idle stance between them. For the letter G, "..FF.FF..FF.FF.." becomes
    // "..GG.GG..GG.GG..".
    return {
        {MascotGait::idle, rows("..FF.FF..FF.FF..", "..FF.FF..FF.FF..")},
        {MascotGait::walkA, rows("..FF.FF..FF.FF..", ".FF..FF..FF..FF.")},
        {MascotGait::walkB, rows("..FF.FF..FF.FF..", "..FF.FF..FF.FF..")},
        {MascotGait::walkC, rows("..FF.FF..FF.FF..", "..FFFF....FFFF..")},
    };
}

} // namespace

QStringList MascotSprite::legRows(MascotGait gait) const
{
    const auto it = legs.find(gait);
    return it == legs.end() ? QStringList() : it->second;
}

QList<MascotSprite::Cell> MascotSprite::cells(const QStringList& rows, const QSet<QChar>& hidden) const
{
    // Rows are numbered from the start of the list passed in, so leg rows come out as 0 and 1, not
    // as 6 and 7 below the body.
    QList<Cell> out;
    for (int r = 0; r < rows.size(); ++r) {
        const QString& row = rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const QChar ch = row.at(c);
            if (hidden.contains(ch))
                continue;
            const auto colour = palette.find(ch);
            // This is how the dots stay transparent: no palette has an entry for them.
            if (colour == palette.end())
                continue;
            out.append(Cell{r, c, colour->second});
        }
    }
    return out;
}

MascotSprite MascotSprite::recolored(const MascotColorScheme& scheme) const
{
    MascotSprite copy = *this;
    copy.id = id + QLatin1Char('.') + scheme.id;
    // The palette is replaced whole, not merged, so a letter the scheme lacks is no longer
    // painted. An axolotl given a mouse scheme would lose its G and S cells.
    copy.palette = scheme.palette;
    copy.eyeColor = scheme.eyeColor;
    copy.pawColor = scheme.pawColor;
    return copy;
}

const MascotSprite& MascotSprite::tobbin()
{
    static const MascotSprite sprite = [] {
        MascotSprite s;
        s.id = QStringLiteral("tobbin");
        s.palette = {{QChar('B'), MascotRGB{226, 92, 70}}};
        s.body = {
            QStringLiteral("...BB......BB..."), QStringLiteral("..BBBBBBBBBBBB.."), QStringLiteral("..BBBBBBBBBBBB.."),
            QStringLiteral(".BBBBBBBBBBBBBB."), QStringLiteral("..BBBBBBBBBBBB.."), QStringLiteral("...BBBBBBBBBB..."),
        };
        s.legs = legsWith(QChar('B'));
        // Pincers held up beside the shell.
        s.claws = {{2, 0}, {2, 1}, {3, 0}, {2, 14}, {2, 15}, {3, 15}};
        s.eyeRow = 1;
        s.eyeCols = {4, 10};
        s.eyeColor = {34, 24, 28};
        s.pawColor = {244, 128, 96};
        return s;
    }();
    return sprite;
}

const MascotSprite& MascotSprite::mouse()
{
    static const MascotSprite sprite = [] {
        MascotSprite s;
        s.id = QStringLiteral("mouse");
        s.palette = MascotColorScheme::original().palette;
        s.body = {
            QStringLiteral("..EE........EE.."), QStringLiteral(".EeeEBBBBBBEeeE."), QStringLiteral(".BBBBBBBBBBBBBB."),
            QStringLiteral(".BBBBBBBBBBBBBB."), QStringLiteral(".BBBBBBNNBBBBBB."), QStringLiteral(".BBBBLLLLLLBBBB."),
        };
        s.legs = legsWith(QChar('F'));
        s.eyeRow = 2;
        s.eyeCols = {4, 10};
        s.eyeColor = {40, 34, 36};
        s.pawColor = {150, 142, 140};
        // Passed to cells() as the hidden set, this drops the nose at row 4, columns 7 and 8, and
        // leaves a gap there, not body colour.
        s.hiddenWithGlasses = {QChar('N')};
        return s;
    }();
    return sprite;
}

const MascotSprite& MascotSprite::axolotl()
{
    static const MascotSprite sprite = [] {
        MascotSprite s;
        s.id = QStringLiteral("axolotl");
        s.palette = MascotColorScheme::golden().palette;
        s.body = {
            QStringLiteral("GG............GG"), QStringLiteral(".GGBBBBBBBBBBGG."), QStringLiteral("GGGBBBBBBBBBBGGG"),
            QStringLiteral(".GBBBBBBBBBBBBG."), QStringLiteral(".BBBBBSSSSBBBBB."), QStringLiteral(".BBBBLLLLLLBBBB."),
        };
        // Legs share the letter G with the gills, so one scheme colour paints both.
        s.legs = legsWith(QChar('G'));
        s.eyeRow = 2;
        s.eyeCols = {4, 10};
        s.eyeColor = {58, 42, 26};
        s.pawColor = {240, 208, 130};
        s.hiddenWithGlasses = {QChar('S')};
        return s;
    }();
    return sprite;
}

MascotSprite MascotSprite::sprite(Mascot mascot)
{
    switch (mascot) {
    case Mascot::mouse:
        return mouse();
    case Mascot::axolotl:
        return axolotl();
    case Mascot::tobbin:
        break;
    }
    return tobbin();
}

MascotSprite MascotSprite::forID(const QString& id)
{
    // Only the plain id matches: a recoloured one such as "mouse.brown" gives the crab.
    if (id == QLatin1String("mouse"))
        return mouse();
    if (id == QLatin1String("axolotl"))
        return axolotl();
    return tobbin();
}
