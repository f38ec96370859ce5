#include <gtest/gtest.h>

#include "platform/GlobalHotKey.h"
#include "support/X11TestWindow.h"
#include "util/Log.h"

namespace {

constexpr unsigned commandShift = GlobalHotKey::commandModifier | GlobalHotKey::shiftModifier;

} // namespace

TEST(GlobalHotKeyTest, KeyHeldByAnotherClientIsLoggedAndReported)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";

    auto first = std::make_unique<GlobalHotKey>([](GlobalHotKey::Identifier) {}, display);
    ASSERT_TRUE(first->isConnected());
    EXPECT_TRUE(first->registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
    EXPECT_TRUE(first->registerKey(GlobalHotKey::Identifier::lookAtScreen, 37, commandShift));

    LogCapture log;
    GlobalHotKey second([](GlobalHotKey::Identifier) {}, display);
    EXPECT_FALSE(second.registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
    EXPECT_TRUE(log.contains("Ctrl+Shift+K is held by another program"));

    // Once the holder lets go, the key is free again.
    first.reset();
    EXPECT_TRUE(second.registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
}

TEST(GlobalHotKeyTest, WithoutADisplayNothingIsGrabbedAndTheLogSaysSo)
{
    LogCapture log;
    GlobalHotKey keys([](GlobalHotKey::Identifier) {}, QStringLiteral(":9999"));
    EXPECT_FALSE(keys.isConnected());
    EXPECT_FALSE(keys.registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains("global hot keys are off"));
}

TEST(GlobalHotKeyTest, OnlyTheAppsKeysAreKnown)
{
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(40), 0x6bu);
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(37), 0x6cu);
    EXPECT_FALSE(GlobalHotKey::keysymForKeyCode(0).has_value());
}
