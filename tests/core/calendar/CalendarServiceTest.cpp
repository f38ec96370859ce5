/*
 * Drives the calendar service through whole passes, with a scripted back end in place of a real
 * calendar and a fixed time in place of the clock. A pass checks access, fetches events and
 * reminders, puts them in the reference store and leaves a state with a status, an error text and
 * counts. The tests compare that state as returned by sync, as held by the service and as saved in
 * calendar.json, and check what happens when that file is malformed or cannot be written.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "integrations/CalendarError.h"
#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"

namespace {

// Passed to the service as the current time, so that windows and due times can be compared to the
// second.
const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// The description of what the task threw, or nothing. (Awaiting the task inside a coroutine, as callers do.)
template <typename T> QCoro::Task<std::optional<QString>> errorOf(QCoro::Task<T> task)
{
    try {
        // The task was taken by value, so this coroutine's frame keeps it alive while it waits.
        // Its result is dropped; what matters is whether awaiting it throws.
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return QString::fromStdString(e.what());
    }
    co_return std::nullopt;
}

// A calendar back end whose answers the test sets.
class ScriptedProvider : public CalendarDataProviding
{
public:
    PermissionState eventsAccess = PermissionState::granted;
    PermissionState remindersAccess = PermissionState::granted;
    QList<CalendarEventDTO> events;
    QList<ReminderDTO> reminders;
    std::optional<QString> eventsFailure;
    std::optional<QString> remindersFailure;
    // One entry per fetchEvents call, added before the scripted failure is thrown, so a failing
    // fetch is recorded too.
    QList<std::pair<QDateTime, QDateTime>> windows;

    PermissionState authorizationStatus(CalendarEntity entity) const override
    {
        return entity == CalendarEntity::events ? eventsAccess : remindersAccess;
    }
    // Says yes but leaves the two access fields as they are; a test grants access by setting
    // those.
    QCoro::Task<bool> requestAccess(CalendarEntity) override { co_return true; }
    QCoro::Task<QList<CalendarEventDTO>> fetchEvents(QDateTime from, QDateTime to) override
    {
        windows.append({from, to});
        if (eventsFailure)
            throw CalendarError(*eventsFailure);
        co_return events;
    }
    QCoro::Task<QList<ReminderDTO>> fetchIncompleteReminders() override
    {
        if (remindersFailure)
            throw CalendarError(*remindersFailure);
        co_return reminders;
    }
    QCoro::Task<void> saveEvent(CalendarEventDTO) override
    {
        throw CalendarError(QStringLiteral("disk full"));
        // Not reached, yet needed: it makes the function a coroutine, so the exception is kept in
        // the task and thrown where the task is awaited.
        co_return;
    }
    QCoro::Task<void> saveReminder(ReminderDTO) override { co_return; }
};

// The title is the id as well, so two events with one title and different hours stand for one
// event that was moved.
CalendarEventDTO event(const QString& title, int hoursFromNow)
{
    CalendarEventDTO e;
    e.id = title;
    e.title = title;
    e.startDate = now.addSecs(hoursFromNow * 3600);
    return e;
}

ReminderDTO reminder(const QString& title, bool completed = false)
{
    ReminderDTO r;
    r.id = title;
    r.title = title;
    r.isCompleted = completed;
    return r;
}

} // namespace

TEST(CalendarServiceTest, PassOutcomesByAccessAndFailures)
{
    const QList<CalendarEventDTO> threeEvents{event("a", 1), event("b", 2), event("c", 3)};
    struct Case
    {
        const char* name;
        PermissionState eventsAccess, remindersAccess;
        QList<CalendarEventDTO> events;
        QList<ReminderDTO> reminders;
        std::optional<QString> eventsFailure;
        bool includeEvents, includeReminders;
        QString status;
        std::optional<QString> error;
        qint64 eventCount, reminderCount;
    };
    using P = PermissionState;
    // Without an error a pass is ok. With one it is partial if anything was counted and failed if
    // nothing was, so a readable calendar without events still gives failed when reminders are
    // denied. Errors are joined with a semicolon, the calendar's first. Access that was not asked
    // for plays no part: the last case is ok although both are denied.
    const QList<Case> cases{
        {"both granted",
         P::granted,
         P::granted,
         threeEvents,
         {reminder("x"), reminder("y")},
         {},
         true,
         true,
         "ok",
         std::nullopt,
         3,
         2},
        {"reminders not requested",
         P::granted,
         P::notRequested,
         threeEvents,
         {},
         {},
         true,
         true,
         "partial",
         "reminders access not granted",
         3,
         0},
        {"events read but none, reminders denied",
         P::granted,
         P::denied,
         {},
         {},
         {},
         true,
         true,
         "failed",
         "reminders access not granted",
         0,
         0},
        {"neither granted",
         P::denied,
         P::notRequested,
         {},
         {},
         {},
         true,
         true,
         "failed",
         "calendar access not granted; reminders access not granted",
         0,
         0},
        {"events failing",
         P::granted,
         P::granted,
         {},
         {reminder("x")},
         "folder unreadable",
         true,
         true,
         "partial",
         "events: folder unreadable",
         0,
         1},
        {"completed reminders are neither written nor counted",
         P::granted,
         P::granted,
         {},
         {reminder("open"), reminder("done", true)},
         {},
         false,
         true,
         "ok",
         std::nullopt,
         0,
         1},
        {"nothing asked for", P::denied, P::denied, threeEvents, {}, {}, false, false, "ok", std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and store per case, so no saved state or stored item carries over into the
        // counts below.
        const TempDir dir;
        auto provider = std::make_shared<ScriptedProvider>();
        provider->eventsAccess = c.eventsAccess;
        provider->remindersAccess = c.remindersAccess;
        provider->events = c.events;
        provider->reminders = c.reminders;
        provider->eventsFailure = c.eventsFailure;
        ReferenceMemoryStore reference;
        CalendarService service(dir.path(), provider);

        const CalendarSyncState state =
            QCoro::waitFor(service.sync(now, c.includeEvents, c.includeReminders, &reference));
        EXPECT_EQ(state.lastStatus, c.status);
        EXPECT_EQ(state.lastError, c.error);
        EXPECT_EQ(state.eventCount, c.eventCount);
        EXPECT_EQ(state.reminderCount, c.reminderCount);
        // The time is set whatever the outcome, so a failed pass counts as the last one too.
        EXPECT_EQ(state.lastSyncAt, std::optional<QDateTime>(now));
        EXPECT_EQ(service.state(), state);
        EXPECT_EQ(reference.items(CalendarSyncLogic::eventsPath).size(), c.eventCount);
        EXPECT_EQ(reference.items(CalendarSyncLogic::remindersPath).size(), c.reminderCount);

        const QJsonObject file = QJsonDocument::fromJson(dir.read("calendar.json")).object();
        // Without an error the key is left out of the file.
        EXPECT_EQ(file.contains("lastError"), c.error.has_value());
        EXPECT_EQ(file.value("lastStatus").toString(), c.status);
        EXPECT_EQ(CalendarService(dir.path(), provider).state(), state) << "the state survives a restart";
    }
}

TEST(CalendarServiceTest, PassesReadFourteenDaysKeepOldItemsAndOverwriteTheWholeState)
{
    const TempDir dir;
    auto provider = std::make_shared<ScriptedProvider>();
    provider->events = {event("Seminar", 24)};
    ReferenceMemoryStore reference;
    CalendarService service(dir.path(), provider);
    EXPECT_TRUE(service.syncDue(now, 60));

    QCoro::waitFor(service.sync(now, true, false, &reference));
    // 1209600 seconds are 14 days of 86400, counted from the time of the pass.
    EXPECT_EQ(provider->windows, (QList<std::pair<QDateTime, QDateTime>>{{now, now.addSecs(1209600)}}));
    // The interval is in minutes: 60 of them are 3600 seconds, and a pass is due at exactly that
    // age, not a second earlier.
    EXPECT_FALSE(service.syncDue(now.addSecs(3599), 60));
    EXPECT_TRUE(service.syncDue(now.addSecs(3600), 60));

    // The event moves an hour and then leaves the calendar: both versions stay in reference memory.
    provider->events = {event("Seminar", 25)};
    QCoro::waitFor(service.sync(now, true, false, &reference));
    provider->events.clear();
    const CalendarSyncState state = QCoro::waitFor(service.sync(now.addSecs(60), true, true, &reference));
    // The store adds up over passes while the state describes the last one alone: two versions of
    // the seminar are kept, yet the count is 0 because the calendar was empty this time.
    EXPECT_EQ(reference.items(CalendarSyncLogic::eventsPath).size(), 2);
    EXPECT_EQ(state.eventCount, 0);

    // A reminders-only pass after a confirmed reminder zeroes the event count.
    provider->events = {event("Seminar", 24)};
    QCoro::waitFor(service.sync(now, true, true, &reference));
    provider->reminders = {reminder("Return book")};
    // Events are not asked for, so their count becomes 0 instead of being carried over from the
    // pass before, which read one.
    const CalendarSyncState remindersOnly = QCoro::waitFor(service.sync(now, false, true, &reference));
    EXPECT_EQ(remindersOnly.eventCount, 0);
    EXPECT_EQ(remindersOnly.reminderCount, 1);
}

TEST(CalendarServiceTest, StateFileRulesAndPassThroughErrors)
{
    auto provider = std::make_shared<ScriptedProvider>();
    {
        // Without a directory nothing touches the disk.
        const TempDir dir;
        ReferenceMemoryStore reference;
        CalendarService service(QString(), provider);
        QCoro::waitFor(service.sync(now, true, true, &reference));
        EXPECT_EQ(service.state().lastStatus, QStringLiteral("ok"));
        EXPECT_TRUE(dir.entries().isEmpty());
    }
    {
        // A file without "eventCount" is moved aside and the state starts over.
        const TempDir dir;
        // Valid JSON, so it is the missing field that gets the file rejected, not a parse error.
        dir.write("calendar.json", R"({"lastStatus": "ok", "reminderCount": 2})");
        LogCapture log;
        CalendarService service(dir.path(), provider);
        EXPECT_EQ(service.state(), CalendarSyncState{});
        EXPECT_FALSE(dir.exists("calendar.json"));
        // One entry is left: the old file is renamed, not deleted.
        EXPECT_EQ(dir.entries().size(), 1);
        EXPECT_TRUE(dir.entries().first().startsWith("calendar.json.corrupt-"));
    }
    {
        // A state that cannot be written is logged and kept in memory.
        const TempDir dir;
        // A folder under the state file's name makes the write fail.
        QDir(dir.path()).mkdir("calendar.json");
        LogCapture log;
        ReferenceMemoryStore reference;
        CalendarService service(dir.path(), provider);
        const CalendarSyncState state = QCoro::waitFor(service.sync(now, true, true, &reference));
        EXPECT_EQ(state.lastStatus, QStringLiteral("ok"));
        // Pending saves have to finish before the log is searched, or the message may not be there
        // yet.
        JSONFileStore::waitForAllSaves();
        EXPECT_TRUE(log.contains("daror: failed to persist calendar state: "));
    }
    CalendarService service(QString(), provider);
    CalendarEventDTO e = event("x", 1);
    // The back end's own text has to reach the caller, without a prefix like the one a pass adds.
    EXPECT_EQ(QCoro::waitFor(errorOf(service.saveEvent(e))), std::optional<QString>("disk full"));
    EXPECT_EQ(service.state(), CalendarSyncState{}) << "a failed write changes no state";
}
