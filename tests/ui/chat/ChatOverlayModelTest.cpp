/*
 * Tests the overlay model's initial state and the timed clearing of its meeting error. A manual
 * scheduler replaces real time, so a delayed clear runs only when a test advances it, and its
 * pending count shows whether a clear was cancelled.
 */
#include <gtest/gtest.h>

#include "chat/ChatOverlayModel.h"
#include "support/ManualOneShotScheduler.h"
#include "support/QtPrinters.h"

using namespace std::chrono_literals;

TEST(ChatOverlayModel, StartsEmpty)
{
    ChatOverlayModel model(std::make_shared<ManualScheduler>());
    EXPECT_EQ(model.openCount(), 0);
    EXPECT_TRUE(model.hostView.isNull());
    EXPECT_FALSE(model.dockScreenRect);
    EXPECT_FALSE(model.showMeetingStartConfirm());
    EXPECT_FALSE(model.showMeetingFinishConfirm());
    EXPECT_EQ(model.meetingTarget(), CaptureTarget::zoomMeeting);
    EXPECT_FALSE(model.meetingError());
    EXPECT_FALSE(model.meetingErrorNeedsPermission());
    EXPECT_FALSE(model.notesSheetRecord());
}

// The second call comes at 2 s, so its clear is due at 8 s. Advancing by 5 s reaches 7 s with the
// error still there, and one more second removes it.
TEST(ChatOverlayModel, AMeetingErrorStaysSixSecondsAfterTheLatestCall)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    ChatOverlayModel model(scheduler);
    int changes = 0;
    QObject::connect(&model, &ChatOverlayModel::changed, [&] { ++changes; });

    model.showMeetingError(QStringLiteral("first"), true);
    scheduler->advance(2s);
    model.showMeetingError(QStringLiteral("second"), false);
    EXPECT_EQ(model.meetingError(), QStringLiteral("second"));
    EXPECT_FALSE(model.meetingErrorNeedsPermission());

    // The first call's clear would have come at 6 s; it was cancelled.
    scheduler->advance(5s);
    EXPECT_EQ(model.meetingError(), QStringLiteral("second"));
    scheduler->advance(1s);
    EXPECT_FALSE(model.meetingError());
    EXPECT_FALSE(model.meetingErrorNeedsPermission());
    // Two calls and one clear make three signals; the cancelled clear adds none.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(scheduler->pendingCount(), 0);
}

TEST(ChatOverlayModel, AModelGoneBeforeTheClearIsNotTouched)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    {
        ChatOverlayModel model(scheduler);
        model.showMeetingError(QStringLiteral("oops"), false);
    }
    // The model's destruction must itself withdraw the pending clear.
    EXPECT_EQ(scheduler->pendingCount(), 0);
    // Goes past the six seconds, when a clear still scheduled would run on the destroyed model.
    scheduler->advance(10s);
}
