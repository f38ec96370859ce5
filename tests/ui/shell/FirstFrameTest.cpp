/*
 * Checks when a step given to FirstFrame::then runs: after the window has painted, or from a
 * scheduled fallback when it never does. A widget counting its paints and a scheduler advanced by
 * hand tell the two apart.
 */
#include <QPaintEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include "shell/FirstFrame.h"
#include "support/ManualOneShotScheduler.h"
#include "support/TestWait.h"

namespace {

class CountingWidget : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

TEST(FirstFrameTest, TheStepRunsOnceAfterTheWindowHasPainted)
{
    ManualScheduler scheduler;
    CountingWidget window;
    window.resize(40, 40);
    window.show();
    int runs = 0;
    // Starts at -1 so that 0 can only mean the step ran before any paint.
    int paintsWhenRun = -1;
    FirstFrame::then(
        &window,
        [&] {
            ++runs;
            paintsWhenRun = window.paints;
        },
        scheduler);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_GT(paintsWhenRun, 0);
    // The fallback was withdrawn.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(FirstFrame::fallbackDelay);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(FirstFrameTest, WithoutAnExposureTheFallbackRunsTheStep)
{
    const struct
    {
        const char* name;
        bool deleteWindow;
    } cases[] = {{"never shown", false}, {"closed before it showed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        auto window = std::make_unique<CountingWidget>();
        int runs = 0;
        FirstFrame::then(
            window.get(), [&] { ++runs; }, scheduler);
        // The step must still run once, through the fallback, after its window is gone.
        if (c.deleteWindow)
            window.reset();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(runs, 0);
        scheduler.advance(FirstFrame::fallbackDelay);
        EXPECT_EQ(runs, 1);
        // processEvents() does not deliver deleteLater() requests here, so they are flushed before
        // the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
