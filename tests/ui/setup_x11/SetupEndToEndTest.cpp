#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <optional>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11TestWindow.h"
#include "theme/Theme.h"

namespace {

// The centre of the lowest run of pixels in one of these colours at least `minWidth` wide: the assistant's primary
// button, the filled one in its bottom bar.
std::optional<QPoint> lowestFilledArea(const QImage& image, const QList<QColor>& colours, int minWidth)
{
    const auto matches = [&](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        for (const QColor& colour : colours) {
            if (pixel == colour.rgb())
                return true;
        }
        return false;
    };
    for (int y = image.height() - 1; y >= 0; --y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = matches(x, y) ? run + 1 : 0;
            if (run >= minWidth) {
                int top = y;
                while (top > 0 && matches(x, top - 1))
                    --top;
                return QPoint(x - run / 2, (y + top) / 2);
            }
        }
    }
    return std::nullopt;
}

bool onboardingStored(const TempDir& home)
{
    QFile file(home.file("data/TobbinDaror/settings.json"));
    return file.open(QIODevice::ReadOnly) &&
           QJsonDocument::fromJson(file.readAll()).object().value("hasCompletedOnboarding").toBool();
}

class SetupEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        displayName = X11TestWindow::testDisplay();
        if (displayName.isEmpty())
            GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
        input = X11Input::open(displayName);
        ASSERT_NE(input, nullptr);
    }

    // The step's content below the welcome step's mascot, which moves by itself.
    QImage stepContent(X11Display::WindowId window) const
    {
        const QImage shot = input->grab(window);
        return shot.isNull() ? shot : shot.copy(0, 160, shot.width(), shot.height() - 160 - 80);
    }

    QString displayName;
    std::unique_ptr<X11Input> input;
    FakeHttpServer server;
    TempDir home;
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
};

TEST_F(SetupEndToEndTest, AFreshFolderShowsTheAssistantWhoseFinishOpensTheChatOnce)
{
    ASSERT_TRUE(app.start(displayName, server, home));
    const X11Display::WindowId setup = input->waitForWindow(QStringLiteral("Quillmere Setup"), 60000);
    ASSERT_NE(setup, 0u) << "no setup assistant on a fresh data folder";
    ASSERT_TRUE(waitUntil([&] { return input->display().isViewable(setup); }, 10000));
    const QRect frame = input->geometry(setup);
    EXPECT_EQ(frame.size(), QSize(560, 640));

    // "Get started", "Continue" three times and "Start chatting": each the filled button at the bottom right.
    const QList<QColor> accent = {AccentChoices::color(AccentChoice::coral).light,
                                  AccentChoices::color(AccentChoice::coral).dark};
    for (int click = 0; click < 5; ++click) {
        SCOPED_TRACE(click);
        std::optional<QPoint> primary;
        ASSERT_TRUE(
            waitUntil([&] { return (primary = lowestFilledArea(input->grab(setup), accent, 30)).has_value(); }, 10000))
            << "no primary button";
        EXPECT_GT(primary->y(), frame.height() - 80);
        const QImage before = stepContent(setup);
        input->click(frame.topLeft() + *primary);
        if (click < 4) {
            ASSERT_TRUE(waitUntil([&] { return stepContent(setup) != before; }, 10000)) << "the step did not change";
        }
    }

    // Finishing records completion, closes the assistant and opens the chat.
    const X11Display::WindowId panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
    ASSERT_NE(panel, 0u) << "finishing did not open the chat";
    EXPECT_TRUE(waitUntil([&] { return input->display().isViewable(panel); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !input->display().isViewable(setup); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return onboardingStored(home); }, 10000));
    app.quit();

    // The next start: the buddy, and once its chat panel is open (so the launch is long over), no assistant.
    ASSERT_TRUE(app.start(displayName, server, home));
    ASSERT_NE(app.clickBuddy(*input), 0u);
    const X11Display::WindowId secondPanel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
    ASSERT_NE(secondPanel, 0u);
    for (X11Display::WindowId window : shownWindowsOf(input->display(), app.pid()))
        EXPECT_NE(input->display().windowTitle(window), "Quillmere Setup");
    app.quit();
}

} // namespace
