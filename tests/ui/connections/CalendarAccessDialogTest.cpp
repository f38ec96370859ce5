/*
 * Tests the dialog that asks whether the program may read calendars or reminders. Most tests go
 * through a real coordinator: a request coroutine suspends, the prompter opens the dialog, the
 * test finds it among the application's windows and answers it, and the coroutine then finishes.
 * The answer is checked both in the published state and in the JSON record on disk. One test uses
 * the dialog alone, to pin down what its future holds when it is destroyed unanswered.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "coordinator/AppCoordinator.h"
#include "platform/VdirCalendarProvider.h"
#include "settings/CalendarAccessDialog.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestWait.h"

namespace {

// The prompter creates the dialog, so the test has no pointer to it and must search the top-level
// windows. Only a visible dialog counts, which passes over one that is closed but not yet deleted.
// Returns null if none appears in time, so callers assert on the result.
CalendarAccessDialog* openDialog()
{
    CalendarAccessDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<CalendarAccessDialog*>(window); dialog && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// The running program's coordinator asks through the dialog, which names the folder read, and the answer is recorded.
class CalendarAccessDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString());
        options.calendarAccessPrompter = CalendarAccessDialog::prompter();
        // The provider gets the same prompter as the coordinator, so a question from either side
        // comes up as this dialog.
        options.calendarProvider = VdirCalendarProvider::asking(data.path(), QProcessEnvironment::systemEnvironment(),
                                                                options.calendarAccessPrompter);
        coordinator = std::make_unique<AppCoordinator>(options);
    }

    // A missing file gives an empty object. Its values then read as empty strings, and a
    // comparison fails instead of crashing.
    QJsonObject accessRecord() const
    {
        QFile file(data.file(QStringLiteral("calendar-access.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Members are destroyed in reverse order, so the coordinator goes before the folder and the
    // server it uses. Keep it last.
    FakeHttpServer server;
    TempDir data;
    std::unique_ptr<AppCoordinator> coordinator;
};

TEST_F(CalendarAccessDialogTest, TheAnswerIsRecordedAndPublished)
{
    struct Case
    {
        const char* name;
        bool events;
        std::function<void(CalendarAccessDialog*)> answer;
        bool granted;
    };
    // Allow is the one way to say yes; Escape and closing the window count as a denial. The events
    // flag chooses between the calendar and the reminders request.
    const QList<Case> cases{
        {"Allow", true, [](CalendarAccessDialog* d) { d->allowButton()->click(); }, true},
        {"Don't Allow", false, [](CalendarAccessDialog* d) { d->denyButton()->click(); }, false},
        {"Escape", true,
         [](CalendarAccessDialog* d) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             // Sent straight to the dialog, so the test does not depend on which window has the
             // keyboard focus.
             QApplication::sendEvent(d, &escape);
         },
         false},
        {"closed", false, [](CalendarAccessDialog* d) { d->close(); }, false},
    };
    const QString folder = VdirCalendarProvider::rootDirectory(data.path(), QProcessEnvironment::systemEnvironment());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the old record, what is read at the end of the round must come from this round's
        // answer.
        QFile::remove(data.file(QStringLiteral("calendar-access.json")));
        bool finished = false;
        // The pointers are passed as parameters because a coroutine copies those into its frame.
        // Captures would live in the temporary lambda, which is gone once this statement ends,
        // while the coroutine is still suspended.
        [](AppCoordinator* coordinator, bool events, bool* finished) -> QCoro::Task<void> {
            auto asking = events ? coordinator->requestCalendarAccess() : coordinator->requestRemindersAccess();
            co_await asking;
            *finished = true;
        }(coordinator.get(), c.events, &finished);

        CalendarAccessDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->message().contains(folder)) << dialog->message().toStdString();
        EXPECT_TRUE(dialog->message().contains(c.events ? QStringLiteral("calendars") : QStringLiteral("reminder")));
        EXPECT_FALSE(finished) << "nothing is decided before the user answers";
        c.answer(dialog);

        ASSERT_TRUE(waitUntil([&] { return finished; }));
        const PermissionState expected = c.granted ? PermissionState::granted : PermissionState::denied;
        const CoordinatorState& state = coordinator->state();
        EXPECT_EQ(c.events ? state.calendarPermission : state.remindersPermission, expected);
        EXPECT_EQ(accessRecord().value(QLatin1String(c.events ? "events" : "reminders")).toString(),
                  QLatin1String(c.granted ? "granted" : "denied"));
        // Event processing can leave deleteLater() deletions pending, so they are delivered by
        // hand before the windows are searched.
        EXPECT_TRUE(waitUntil([] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::none_of(windows.begin(), windows.end(),
                                [](QWidget* w) { return qobject_cast<CalendarAccessDialog*>(w) != nullptr; });
        })) << "an answered dialog goes away";
    }
}

// Asked for from the chat panel (a calendar proposal's Confirm), the prompt comes up above the floating panel.
TEST_F(CalendarAccessDialogTest, ThePromptShowsAboveTheFloatingChatPanel)
{
    QWidget panel(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel.resize(200, 200);
    panel.show();
    bool finished = false;
    [](AppCoordinator* coordinator, bool* finished) -> QCoro::Task<void> {
        auto asking = coordinator->requestCalendarAccess();
        co_await asking;
        *finished = true;
    }(coordinator.get(), &finished);
    CalendarAccessDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The native window exists once the dialog has been shown. The flags are read from it, as that
    // is what the window system is given.
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_TRUE(dialog->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // The request has to end inside the test, because the coroutine writes to the local variable
    // finished.
    dialog->denyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

TEST_F(CalendarAccessDialogTest, ADialogDestroyedUnansweredAnswersNo)
{
    auto dialog = std::make_unique<CalendarAccessDialog>(CalendarEntity::events, data.path());
    // The future shares its state with the promise, so it can still be read after the dialog is
    // gone.
    QFuture<bool> answer = dialog->answer();
    EXPECT_FALSE(answer.isFinished());
    dialog.reset();
    // Nothing is waited for here: destroying the dialog must finish the future at once. This is
    // asserted first because result() on an unfinished future would block.
    ASSERT_TRUE(answer.isFinished());
    EXPECT_FALSE(answer.result());
}

} // namespace
