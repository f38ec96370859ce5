#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <map>

#include "models/Mascot.h"

// An opaque 8-bit colour of the pixel art.
struct MascotRGB
{
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;

    friend bool operator==(const MascotRGB&, const MascotRGB&) = default;
};

// A named recolouring of a mascot: replaces the sprite's palette, eye and paw colours, never its shape.
struct MascotColorScheme
{
    QString id;
    QString displayName;
    std::map<QChar, MascotRGB> palette;
    MascotRGB eyeColor;
    MascotRGB pawColor;

    // The mouse's schemes.
    static const MascotColorScheme& original();
    static const MascotColorScheme& brown();
    static const MascotColorScheme& white();
    // The axolotl's schemes.
    static const MascotColorScheme& golden();
    static const MascotColorScheme& pink();
    static const MascotColorScheme& blue();
    static const MascotColorScheme& lavender();

    // original, brown, white.
    static const QList<MascotColorScheme>& mouseSchemes();
    // golden, pink, blue, lavender.
    static const QList<MascotColorScheme>& axolotlSchemes();
    // The axolotl's list for the axolotl; the mouse's for the mouse and the crab.
    static const QList<MascotColorScheme>& schemes(Mascot mascot);

    // The scheme of that exact id among the mascot's schemes, else the mascot's first scheme.
    static MascotColorScheme forID(const QString& id, Mascot mascot);
    // The same lookup over the mouse's schemes.
    static MascotColorScheme forID(const QString& id);

    friend bool operator==(const MascotColorScheme&, const MascotColorScheme&) = default;
};
