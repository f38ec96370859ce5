/*
 * Checks the letter grids that mascots are drawn from and the step that turns them into coloured
 * cells. A sprite holds six body rows and two leg rows of 16 letters, and its palette maps letters
 * to colours. The function cells looks each letter up and skips those that are hidden or have no
 * colour, while recolored swaps the palette and leaves the grid alone. A wrong row length or a
 * stray letter would therefore show up as a shifted or missing part of the picture.
 */
#include <gtest/gtest.h>

#include "models/MascotSprite.h"

namespace {

TEST(MascotSprite, BuiltInGridsKeepTheirShape)
{
    for (const MascotSprite& sprite : {MascotSprite::tobbin(), MascotSprite::mouse(), MascotSprite::axolotl()}) {
        SCOPED_TRACE(sprite.id.toStdString());
        // The row count is asserted first, because later tests index body rows directly.
        ASSERT_EQ(sprite.body.size(), 6);
        for (const QString& row : sprite.body)
            EXPECT_EQ(row.size(), 16);
        for (MascotGait gait : allMascotGaits()) {
            const QStringList legs = sprite.legRows(gait);
            ASSERT_EQ(legs.size(), 2);
            EXPECT_EQ(legs.at(0).size(), 16);
            EXPECT_EQ(legs.at(1).size(), 16);
            // Only the lower leg row may change between gaits; the upper one is the same as when
            // idle.
            EXPECT_EQ(legs.at(0), sprite.legRows(MascotGait::idle).at(0));
        }
        EXPECT_EQ(sprite.legRows(MascotGait::walkB), sprite.legRows(MascotGait::idle));
        EXPECT_EQ(sprite.eyeCols, (QList<int>{4, 10}));
        for (const auto& claw : sprite.claws) {
            // Claw positions count over all eight rows, six of body and two of legs. The next
            // check narrows them to rows 2 and 3, which lie in the body.
            EXPECT_TRUE(claw.row >= 0 && claw.row < 8 && claw.col >= 0 && claw.col < 16);
            EXPECT_TRUE(claw.row == 2 || claw.row == 3);
        }
        // Letters outside the palette are only the transparent dot.
        for (const QString& row : sprite.body + sprite.legRows(MascotGait::walkC))
            for (QChar c : row)
                EXPECT_TRUE(c == QChar('.') || sprite.palette.count(c)) << QString(c).toStdString();
    }
    EXPECT_EQ(MascotSprite::axolotl().legRows(MascotGait::walkC).at(1), "..GGGG....GGGG..");
    EXPECT_EQ(MascotSprite::mouse().legRows(MascotGait::walkA).at(1), ".FF..FF..FF..FF.");
    EXPECT_EQ(MascotSprite::mouse().body.at(4), ".BBBBBBNNBBBBBB.");
    EXPECT_EQ(MascotSprite::axolotl().body.at(4), ".BBBBBSSSSBBBBB.");
    EXPECT_EQ(MascotSprite::tobbin().eyeRow, 1);
    EXPECT_FALSE(MascotSprite::tobbin().claws.isEmpty());
    EXPECT_TRUE(MascotSprite::mouse().claws.isEmpty());
}

TEST(MascotSprite, LookupsAndDefaultColours)
{
    EXPECT_EQ(MascotSprite::forID("mouse").id, "mouse");
    EXPECT_EQ(MascotSprite::forID("axolotl").id, "axolotl");
    // The lookup is exact, and an id it does not know gives the crab instead of an error.
    for (const char* id : {"tobbin", "Mouse", "", "crab"})
        EXPECT_EQ(MascotSprite::forID(id).id, "tobbin") << id;
    EXPECT_EQ(MascotSprite::sprite(Mascot::axolotl), MascotSprite::axolotl());

    // The first scheme of each mascot reproduces its own colours.
    EXPECT_EQ(MascotSprite::mouse().palette, MascotColorScheme::original().palette);
    // The sprite and its scheme hold the same colours separately, so a change to one has to be
    // made to the other as well.
    EXPECT_EQ(MascotSprite::axolotl().palette, MascotColorScheme::golden().palette);
    EXPECT_EQ(MascotSprite::mouse().eyeColor, (MascotRGB{40, 34, 36}));
    EXPECT_EQ(MascotSprite::axolotl().pawColor, (MascotRGB{240, 208, 130}));
}

TEST(MascotSprite, CellsSkipHiddenAndUnknownLettersButKeepColumns)
{
    const MascotSprite& mouse = MascotSprite::mouse();
    // Dots produce no cell but still use up a column, so the second pair lands at 12 and 13
    // instead of moving up to 4 and 5.
    const auto ears = mouse.cells({"..EE........EE.."}, {});
    const MascotRGB rim{108, 98, 96};
    EXPECT_EQ(ears, (QList<MascotSprite::Cell>{{0, 2, rim}, {0, 3, rim}, {0, 12, rim}, {0, 13, rim}}));

    const auto all = mouse.cells(mouse.body, {});
    const auto noNose = mouse.cells(mouse.body, {QChar('N')});
    // Body row 4 is ".BBBBBBNNBBBBBB.", with N at columns 7 and 8. Hiding N therefore removes
    // exactly two cells, and the others keep their places.
    ASSERT_EQ(noNose.size(), all.size() - 2);
    for (const auto& cell : noNose)
        EXPECT_TRUE(all.contains(cell));
    EXPECT_FALSE(noNose.contains(MascotSprite::Cell{4, 7, {196, 116, 120}}));
    EXPECT_TRUE(all.contains(MascotSprite::Cell{4, 7, {196, 116, 120}}));
}

TEST(MascotSprite, RecolouringReplacesColoursNotShape)
{
    const MascotSprite brown = MascotSprite::mouse().recolored(MascotColorScheme::brown());
    // The scheme id is appended to the sprite id, so recolouring twice builds up
    // "mouse.brown.white" and shows each step.
    EXPECT_EQ(brown.id, "mouse.brown");
    EXPECT_EQ(brown.palette.at(QChar('B')), (MascotRGB{150, 110, 80}));
    EXPECT_EQ(brown.pawColor, (MascotRGB{150, 110, 80}));
    EXPECT_EQ(brown.body, MascotSprite::mouse().body);
    EXPECT_EQ(brown.legs, MascotSprite::mouse().legs);
    EXPECT_EQ(brown.recolored(MascotColorScheme::white()).id, "mouse.brown.white");

    // The palette is replaced whole: the axolotl's letters a mouse scheme lacks become transparent.
    const MascotSprite odd = MascotSprite::axolotl().recolored(MascotColorScheme::original());
    // Each cell's row and column lead back to its letter in the grid, which shows that no G was
    // drawn.
    for (const auto& cell : odd.cells(odd.body, {}))
        EXPECT_NE(odd.body.at(cell.row).at(cell.col), QChar('G'));

    // The crab has no schemes of its own and takes the mouse ones, so "white" is found.
    const MascotSprite crab = MascotSprite::tobbin().recolored(MascotColorScheme::forID("white", Mascot::tobbin));
    const auto cells = crab.cells(crab.body, {});
    // Taking the first cell of an empty list is undefined, so the test has to stop here if nothing
    // was drawn.
    ASSERT_FALSE(cells.isEmpty());
    EXPECT_EQ(cells.first().rgb, (MascotRGB{233, 227, 221}));
}

} // namespace
