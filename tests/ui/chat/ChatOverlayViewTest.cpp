#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QToolButton>

#include "chat/ChatInputView.h"
#include "chat/ChatOverlayModel.h"
#include "chat/ChatOverlayView.h"
#include "chat/ChatView.h"
#include "chat/DarorDockHostView.h"
#include "meetings/MeetingNotesSheet.h"
#include "pet/DarorView.h"
#include "support/ManualOneShotScheduler.h"
#include "support/QtPrinters.h"
#include "ui/chat/ChatTestCoordinator.h"

namespace {

class ChatOverlayViewTest : public ::testing::Test
{
protected:
    ChatOverlayViewTest()
    {
        view = std::make_unique<ChatOverlayView>(
            env.coordinator.get(), &model, [this] { ++settingsOpened; }, [this] { ++pets; }, nullptr, clock);
        view->resize(480, 608);
    }

    ChatTestCoordinator env;
    FakeMonotonicClock clock;
    ChatOverlayModel model{std::make_shared<ManualScheduler>()};
    std::unique_ptr<ChatOverlayView> view;
    int settingsOpened = 0;
    int pets = 0;
};

MeetingRecord record()
{
    MeetingRecord r;
    r.id = QUuid::createUuid();
    return r;
}

} // namespace

TEST_F(ChatOverlayViewTest, LaysOutTheHeaderAndTheInputRowWithTheDockedBuddyInItsCorner)
{
    EXPECT_EQ(view->title()->text(), "Quillmere");
    EXPECT_EQ(view->settingsButton()->toolTip(), "Open settings");
    EXPECT_EQ(view->settingsButton()->accessibleName(), "Open settings");
    view->settingsButton()->click();
    EXPECT_EQ(settingsOpened, 1);

    view->show();
    // The window system places the window; the host hears of that move too.
    QCoreApplication::processEvents();
    QWidget* row = view->inputRow();
    // The input row sits at the bottom at its minimum height; the host hangs 4 points below it, 10 in from the left.
    EXPECT_EQ(row->height(), ChatOverlayView::inputMinHeight);
    EXPECT_EQ(row->geometry().bottom(), view->rect().bottom());
    EXPECT_EQ(view->dockHost()->geometry(), QRect(10, 0, 136, 132));
    EXPECT_EQ(view->inputView()->geometry().left(), 156);
    // The host is the model's, and it reported where it sits.
    EXPECT_EQ(model.hostView.data(), view->dockHost());
    ASSERT_TRUE(model.dockScreenRect);
    EXPECT_EQ(*model.dockScreenRect, QRect(row->mapToGlobal(QPoint(10, 0)), QSize(136, 132)));
}

TEST_F(ChatOverlayViewTest, EveryOpeningBuildsAFreshTranscript)
{
    const QPointer<ChatView> first = view->chatView();
    ASSERT_TRUE(first);
    model.setShowMeetingStartConfirm(true); // another change of the model keeps the transcript
    EXPECT_EQ(view->chatView(), first.data());

    model.setOpenCount(1);
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(view->chatView());
    const QPointer<ChatView> second = view->chatView();
    model.setOpenCount(2);
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(view->chatView());
}

TEST_F(ChatOverlayViewTest, HandsTheChosenAccentDownAndFallsBackToCoral)
{
    const struct
    {
        const char* id;
        AccentChoice expected;
    } cases[] = {
        {"mint", AccentChoice::mint}, {"no-such-accent", AccentChoice::coral}, {"lavender", AccentChoice::lavender}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        env.setAccent(QString::fromLatin1(c.id));
        EXPECT_EQ(view->accent(), c.expected);
        // Everything inside reads it, down to the input.
        EXPECT_EQ(Theme::accentOf(view->inputView()), c.expected);
        const QColor tint = AccentChoices::color(c.expected).resolve(Theme::appearanceOf(view.get()));
        EXPECT_EQ(view->inputView()->palette().color(QPalette::Highlight), tint);
    }
}

TEST_F(ChatOverlayViewTest, TheDockedBuddyHopsWhenTheNumberOfMessagesChanges)
{
    auto* buddy = new DarorView(view.get(), clock);
    view->dockHost()->attachDaror(buddy);
    DarorDockHostView* host = view->dockHost();
    ASSERT_FALSE(host->isTweenRunning()); // nothing on first show

    env.addMessage(QStringLiteral("hello"));
    EXPECT_TRUE(host->isTweenRunning());
    clock.advance(DarorDockHostView::hopDuration);
    host->stepTween();
    ASSERT_FALSE(host->isTweenRunning());

    // The same count (a reload of the same history) is no reason to hop.
    env.coordinator->chat().reload();
    EXPECT_FALSE(host->isTweenRunning());

    // A shorter conversation is a change too.
    env.coordinator->history().clear();
    env.coordinator->chat().reload();
    EXPECT_TRUE(host->isTweenRunning());
}

TEST_F(ChatOverlayViewTest, TheNotesSheetShowsWhileTheModelNamesARecordAndClosingItClearsIt)
{
    EXPECT_FALSE(view->notesSheet());
    model.setNotesSheetRecord(record());
    QPointer<MeetingNotesSheet> sheet = view->notesSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());

    sheet->reject();
    EXPECT_FALSE(model.notesSheetRecord());
    EXPECT_FALSE(view->notesSheet());

    // Cleared from elsewhere, the sheet goes too.
    model.setNotesSheetRecord(record());
    sheet = view->notesSheet();
    ASSERT_TRUE(sheet);
    model.setNotesSheetRecord(std::nullopt);
    EXPECT_FALSE(view->notesSheet());
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
}
