/*
 * Checks which mascots and colour schemes exist and how stored ids are turned into them. Ids are
 * matched exactly, and a lookup that finds nothing falls back to a usable value instead of
 * failing. For schemes the fallback depends on the mascot, because each one searches its own list.
 */
#include <gtest/gtest.h>

#include "models/Mascot.h"
#include "models/MascotColorScheme.h"

namespace {

// Reduces schemes to their ids in list order, so a failed comparison prints readable names.
QStringList ids(const QList<MascotColorScheme>& schemes)
{
    QStringList out;
    for (const auto& s : schemes)
        out.append(s.id);
    return out;
}

TEST(MascotData, IdsNamesAndUserFacingMascot)
{
    EXPECT_EQ(Mascots::allCases(), (QList<Mascot>{Mascot::tobbin, Mascot::mouse, Mascot::axolotl}));
    EXPECT_EQ(Mascots::displayName(Mascot::mouse), "Mouse");
    EXPECT_EQ(Mascots::displayName(Mascot::axolotl), "Axolotl");
    EXPECT_EQ(Mascots::displayName(Mascot::tobbin), "Tobbin (crab)");
    EXPECT_EQ(Json::encode(Mascot::axolotl), QJsonValue("axolotl"));
    EXPECT_FALSE(Mascots::fromRawValue("Mouse").has_value());

    EXPECT_EQ(Mascots::userFacing("axolotl"), Mascot::axolotl);
    // The crab's id is valid for the enum but is not offered to users, so it becomes the mouse
    // just as an unknown or misspelt id does.
    for (const char* id : {"Axolotl", "tobbin", "", "mouse", " axolotl"})
        EXPECT_EQ(Mascots::userFacing(id), Mascot::mouse) << id;
}

TEST(MascotData, SchemeListsAndLookup)
{
    EXPECT_EQ(ids(MascotColorScheme::mouseSchemes()), (QStringList{"original", "brown", "white"}));
    EXPECT_EQ(ids(MascotColorScheme::axolotlSchemes()), (QStringList{"golden", "pink", "blue", "lavender"}));
    EXPECT_EQ(ids(MascotColorScheme::schemes(Mascot::tobbin)), ids(MascotColorScheme::mouseSchemes()));
    EXPECT_EQ(MascotColorScheme::original().displayName, "Original");
    EXPECT_EQ(MascotColorScheme::lavender().displayName, "Lavender");

    struct Case
    {
        const char* id;
        Mascot mascot;
        const char* expected;
    };
    // A scheme that belongs to another mascot counts as unknown: "original" asked for the axolotl
    // gives "golden", the first in its list. The crab searches the mouse list.
    for (const Case& c : {Case{"original", Mascot::axolotl, "golden"}, Case{"golden", Mascot::mouse, "original"},
                          Case{"", Mascot::mouse, "original"}, Case{"pink", Mascot::axolotl, "pink"},
                          Case{"Pink", Mascot::axolotl, "golden"}, Case{"white", Mascot::tobbin, "white"}})
        EXPECT_EQ(MascotColorScheme::forID(c.id, c.mascot).id, c.expected) << c.id;
    EXPECT_EQ(MascotColorScheme::forID("white").id, "white");
    // Without a mascot only the mouse schemes are searched, so "pink" is not found and the first
    // of them is returned.
    EXPECT_EQ(MascotColorScheme::forID("pink").id, "original");
}

TEST(MascotData, SchemeColours)
{
    const MascotColorScheme brown = MascotColorScheme::brown();
    // The palette is read with at, which throws for a missing letter instead of adding an empty
    // colour.
    EXPECT_EQ(brown.palette.at('B'), (MascotRGB{150, 110, 80}));
    EXPECT_EQ(brown.palette.at('e'), (MascotRGB{214, 162, 158}));
    EXPECT_EQ(brown.eyeColor, (MascotRGB{44, 32, 24}));
    EXPECT_EQ(MascotColorScheme::golden().palette.at('G'), (MascotRGB{186, 126, 50}));
    EXPECT_EQ(MascotColorScheme::golden().palette.size(), 4u);
    // The paw colour is the body colour in every scheme.
    for (const auto* list : {&MascotColorScheme::mouseSchemes(), &MascotColorScheme::axolotlSchemes()})
        for (const MascotColorScheme& s : *list)
            EXPECT_EQ(s.pawColor, s.palette.at('B')) << s.id.toStdString();
}

} // namespace
