/*
 * Connects each fixture to the display named by the environment before the test body runs: with no
 * display named the test is skipped, while a named one that cannot be opened fails it.
 */
#include "support/X11EndToEndTest.h"

#include "support/X11TestWindow.h"

void X11EndToEndTest::SetUp()
{
    displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    input = X11Input::open(displayName);
    ASSERT_NE(input, nullptr) << "no XTEST on " << displayName.toStdString();
}

void X11DisplayTest::SetUp()
{
    displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    display = X11Display::open(displayName);
    ASSERT_NE(display, nullptr);
}
