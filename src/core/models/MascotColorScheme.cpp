/*
 * Builds the fixed colour schemes and looks them up by id. Two helpers pair colours with the
 * letters of the mouse and axolotl art, and each named scheme is built from one of them on first
 * use. The per-mascot lists copy those schemes, and a lookup picks a list by mascot, then searches
 * it by id. Nothing changes a scheme after it is built.
 */
#include "models/MascotColorScheme.h"

namespace {

// Mouse letters: B body, E ear rims, e inner ears, N nose, L light patch, F feet.
MascotColorScheme mouseScheme(const char* id, const char* name, MascotRGB body, MascotRGB ears, MascotRGB innerEars,
                              MascotRGB nose, MascotRGB light, MascotRGB feet, MascotRGB eyes)
{
    // The values follow the struct's field order: id, name, palette, eyes, paws. The closing body
    // colour fills pawColor, so paws match the body while the F feet keep their own colour.
    return MascotColorScheme{
        QString::fromLatin1(id),
        QString::fromLatin1(name),
        {{QChar('B'), body},
         {QChar('E'), ears},
         {QChar('e'), innerEars},
         {QChar('N'), nose},
         {QChar('L'), light},
         {QChar('F'), feet}},
        eyes,
        body,
    };
}

// Axolotl letters: B body, G gills, outline and feet, L light patch, S mouth.
MascotColorScheme axolotlScheme(const char* id, const char* name, MascotRGB body, MascotRGB gills, MascotRGB light,
                                MascotRGB mouth, MascotRGB eyes)
{
    return MascotColorScheme{
        QString::fromLatin1(id),
        QString::fromLatin1(name),
        {{QChar('B'), body}, {QChar('G'), gills}, {QChar('L'), light}, {QChar('S'), mouth}},
        eyes,
        body,
    };
}

} // namespace

const MascotColorScheme& MascotColorScheme::original()
{
    // A function-local static is built once, on the first call, so other statics can use it
    // whatever the initialisation order. The mouse sprite takes this palette but repeats the eye
    // and body colours as its own numbers, so a change to those belongs in both places.
    static const MascotColorScheme scheme =
        mouseScheme("original", "Original", {150, 142, 140}, {108, 98, 96}, {214, 162, 158}, {196, 116, 120},
                    {204, 195, 189}, {186, 144, 140}, {40, 34, 36});
    return scheme;
}

const MascotColorScheme& MascotColorScheme::brown()
{
    static const MascotColorScheme scheme =
        mouseScheme("brown", "Brown", {150, 110, 80}, {102, 72, 52}, {214, 162, 158}, {196, 116, 120}, {216, 190, 166},
                    {130, 94, 68}, {44, 32, 24});
    return scheme;
}

const MascotColorScheme& MascotColorScheme::white()
{
    static const MascotColorScheme scheme =
        mouseScheme("white", "White", {233, 227, 221}, {176, 166, 160}, {229, 172, 168}, {205, 116, 122},
                    {245, 240, 234}, {206, 196, 189}, {50, 44, 46});
    return scheme;
}

const MascotColorScheme& MascotColorScheme::golden()
{
    // The axolotl sprite starts from this palette and likewise repeats the eye and body colours.
    static const MascotColorScheme scheme =
        axolotlScheme("golden", "Golden", {240, 208, 130}, {186, 126, 50}, {250, 234, 188}, {58, 42, 26}, {58, 42, 26});
    return scheme;
}

const MascotColorScheme& MascotColorScheme::pink()
{
    static const MascotColorScheme scheme =
        axolotlScheme("pink", "Pink", {240, 176, 194}, {194, 84, 120}, {250, 220, 230}, {52, 36, 44}, {52, 36, 44});
    return scheme;
}

const MascotColorScheme& MascotColorScheme::blue()
{
    static const MascotColorScheme scheme =
        axolotlScheme("blue", "Blue", {166, 206, 234}, {82, 128, 186}, {216, 238, 250}, {34, 44, 58}, {34, 44, 58});
    return scheme;
}

const MascotColorScheme& MascotColorScheme::lavender()
{
    static const MascotColorScheme scheme = axolotlScheme("lavender", "Lavender", {198, 180, 230}, {126, 94, 178},
                                                          {230, 220, 246}, {44, 34, 58}, {44, 34, 58});
    return scheme;
}

const QList<MascotColorScheme>& MascotColorScheme::mouseSchemes()
{
    // The order matters: the first entry is what forID falls back to.
    static const QList<MascotColorScheme> list{original(), brown(), white()};
    return list;
}

const QList<MascotColorScheme>& MascotColorScheme::axolotlSchemes()
{
    static const QList<MascotColorScheme> list{golden(), pink(), blue(), lavender()};
    return list;
}

const QList<MascotColorScheme>& MascotColorScheme::schemes(Mascot mascot)
{
    return mascot == Mascot::axolotl ? axolotlSchemes() : mouseSchemes();
}

MascotColorScheme MascotColorScheme::forID(const QString& id, Mascot mascot)
{
    const QList<MascotColorScheme>& list = schemes(mascot);
    for (const MascotColorScheme& scheme : list)
        if (scheme.id == id)
            return scheme;
    // Safe to call first() because both lists have fixed entries. An id from the other mascot's
    // list lands here too: "pink" with the mouse gives original.
    return list.first();
}

MascotColorScheme MascotColorScheme::forID(const QString& id)
{
    return forID(id, Mascot::mouse);
}
