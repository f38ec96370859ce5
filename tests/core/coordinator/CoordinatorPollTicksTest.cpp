/*
 * Drives poll ticks by hand to check that the calendar sync and the cloud sync run only when
 * switched on and due, and that a coordinator can be destroyed in the middle of a calendar pass.
 * Each test prepares its files, provider and environment before wire(), because create() copies
 * them. It then changes settings, advances the fake clock and calls pollOnce(). Results are read
 * from the reference store, the coordinator's state and the requests that reached the local
 * server.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QTimeZone>

#include "CoordinatorFixture.h"
#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/SyncService.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/VdirCalendarProvider.h"
#include "storage/SettingsStore.h"

using namespace CoordinatorTest;

namespace {

// Builds a file with one event of zero length, since DTEND repeats DTSTART. A start of 19:05:09
// UTC on 14 March 2025 becomes 20250314T190509Z. The uid and title are inserted unescaped, so keep
// commas, semicolons and line breaks out of them.
QByteArray event(const QString& uid, const QString& title, const QDateTime& start)
{
    const QByteArray stamp = start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toUtf8();
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid.toUtf8() +
           "\r\nSUMMARY:" + title.toUtf8() + "\r\nDTSTART:" + stamp + "\r\nDTEND:" + stamp + "\r\nEND:VEVENT\r\n" +
           "END:VCALENDAR\r\n";
}

class PollTicksTest : public Fixture
{
protected:
    // Wires the services and opens the day, without the first poll.
    void wire()
    {
        create();
        run(coordinator->startUp());
    }

    qsizetype events() const { return coordinator->reference().items(CalendarSyncLogic::eventsPath).size(); }
};

TEST_F(PollTicksTest, CalendarTickSyncsTheVdirOnlyWhenEnabledAndDue)
{
    // The empty environment and the fixed UTC zone keep the machine's own settings out of the
    // result.
    calendarProvider = std::make_shared<VdirCalendarProvider>(
        dir.path(), QProcessEnvironment(), [](CalendarEntity) -> QCoro::Task<bool> { co_return true; },
        QTimeZone::utc());
    dir.write(QStringLiteral("calendar-access.json"), R"({"events": "granted", "reminders": "granted"})");
    // In place before wire(), so the zero count after start-up comes from the disabled setting and
    // not from an empty folder.
    dir.write(QStringLiteral("calendars/work/dentist.ics"),
              event(QStringLiteral("e1"), QStringLiteral("Dentist"), clock.now().addSecs(3600)));
    wire();
    // The start-up poll ran with the sync off.
    EXPECT_EQ(events(), 0);
    EXPECT_FALSE(coordinator->calendar().state().lastSyncAt);

    coordinator->settings().update([](AppSettings& settings) {
        settings.calendarSyncEnabled = true;
        settings.calendarSyncIntervalMinutes = 30;
    });
    // Kept because the sync must record exactly the time handed to pollOnce(), and later ticks are
    // measured from it.
    const QDateTime first = clock.now();
    run(coordinator->pollOnce(first));
    EXPECT_EQ(events(), 1);
    EXPECT_EQ(coordinator->state().calendarStatus.lastSyncAt, first);
    EXPECT_EQ(coordinator->state().calendarStatus.eventCount, 1);

    // Added before the early tick: a count that stays at 1 then shows the folder was not read,
    // rather than that nothing was new.
    dir.write(QStringLiteral("calendars/work/lunch.ics"),
              event(QStringLiteral("e2"), QStringLiteral("Lunch"), clock.now().addSecs(7200)));
    clock.advanceSeconds(29 * 60);
    run(coordinator->pollOnce(clock.now()));
    EXPECT_EQ(events(), 1) << "a tick before the interval has passed reads nothing";
    EXPECT_EQ(coordinator->calendar().state().lastSyncAt, first);

    // 29 minutes plus 60 seconds is exactly the 30-minute interval, so a sync is due at the
    // boundary itself.
    clock.advanceSeconds(60);
    run(coordinator->pollOnce(clock.now()));
    EXPECT_EQ(events(), 2);
    EXPECT_EQ(coordinator->state().calendarStatus.lastSyncAt, clock.now());

    // With events and reminders both off, a due tick does nothing.
    coordinator->settings().update([](AppSettings& settings) { settings.calendarSyncEnabled = false; });
    const QDateTime last = clock.now();
    // Three hours is far beyond the interval, which leaves the switched-off setting as the reason
    // for the unchanged time.
    clock.advanceSeconds(3 * 3600);
    run(coordinator->pollOnce(clock.now()));
    EXPECT_EQ(coordinator->calendar().state().lastSyncAt, last);
}

TEST_F(PollTicksTest, CloudSyncTickRunsWithAKeyWhenEnabledAndDue)
{
    QStringList calls;
    server.setHandler([&calls](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (!request.path.startsWith(QStringLiteral("/v1/sync/")))
            return std::nullopt;
        // A request without the right key is refused and not recorded, so calls lists only
        // requests that carried it.
        if (request.header("X-Tobbin-Cloud-Key") != "cloud-key")
            return FakeResponse::withStatus(401);
        calls << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        // An empty manifest says the cloud holds nothing yet, hence the upload of settings.json
        // expected below.
        if (request.path == QStringLiteral("/v1/sync/manifest"))
            return FakeResponse::json("[]");
        return FakeResponse::withStatus(204);
    });
    dir.write(
        QStringLiteral("market.json"),
        QStringLiteral(R"({"backendBaseUrl": "%1"})").arg(server.url(QStringLiteral("/v1/")).toString()).toUtf8());
    // Has to precede wire(), since create() takes a copy of the environment.
    environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("market.json")));
    wire();
    EXPECT_TRUE(calls.isEmpty()) << "sync is off by default";

    coordinator->settings().update([](AppSettings& settings) {
        settings.cloudSyncEnabled = true;
        settings.cloudSyncIntervalMinutes = 15;
    });
    clock.advanceSeconds(20);
    run(coordinator->pollOnce(clock.now()));
    EXPECT_TRUE(calls.isEmpty()) << "no cloud access key, no sync";

    coordinator->settings().setCloudAccessKey(QStringLiteral("cloud-key"));
    const QDateTime first = clock.now();
    // The clock has not moved since the tick without a key, yet this one syncs: a tick skipped for
    // want of a key does not use up the interval.
    run(coordinator->pollOnce(first));
    // Fatal on failure, because first() on an empty list is not allowed.
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), QStringLiteral("GET /v1/sync/manifest"));
    EXPECT_TRUE(calls.contains(QStringLiteral("PUT /v1/sync/settings.json"))) << calls.join(", ").toStdString();
    EXPECT_EQ(coordinator->state().cloudSyncStatus.lastSyncAt, first);
    EXPECT_FALSE(coordinator->state().cloudSyncStatus.lastError);

    const qsizetype afterFirst = calls.size();
    clock.advanceSeconds(14 * 60);
    run(coordinator->pollOnce(clock.now()));
    EXPECT_EQ(calls.size(), afterFirst) << "not due before the interval";

    // 14 minutes plus 60 seconds reaches the 15-minute interval exactly.
    clock.advanceSeconds(60);
    run(coordinator->pollOnce(clock.now()));
    EXPECT_GT(calls.size(), afterFirst);
    EXPECT_EQ(coordinator->state().cloudSyncStatus.lastSyncAt, clock.now());
}

// Mended: the calendar pass resumed after its folder scan into the freed calendar service and reference store.
TEST_F(PollTicksTest, TheCoordinatorGoneDuringTheCalendarScanFreesNothingInUse)
{
    calendarProvider = std::make_shared<VdirCalendarProvider>(
        dir.path(), QProcessEnvironment(), [](CalendarEntity) -> QCoro::Task<bool> { co_return true; },
        QTimeZone::utc());
    dir.write(QStringLiteral("calendar-access.json"), R"({"events": "granted", "reminders": "granted"})");
    // Many files make the scan long enough to be interrupted.
    for (int i = 0; i < 400; ++i)
        dir.write(QStringLiteral("calendars/work/event-%1.ics").arg(i),
                  event(QStringLiteral("e%1").arg(i), QStringLiteral("Event %1").arg(i),
                        clock.now().addSecs(3600 * (i + 1))));
    // The coordinator goes k x 5 ms after the pass began: first while the scan surely still runs.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        wire();
        coordinator->settings().update([](AppSettings& settings) {
            settings.calendarSyncEnabled = true;
            settings.remindersSyncEnabled = true;
        });
        // The returned task is dropped on purpose: the coroutine has already started and carries
        // on without being awaited.
        coordinator->pollOnce(clock.now());
        QElapsedTimer waited;
        waited.start();
        // With k = 0 the body never runs, so the coordinator goes at once; with k = 3 events are
        // handled for about 15 ms first.
        while (waited.elapsed() < k * 5)
            QCoreApplication::processEvents();
        coordinator.reset();
        // The order matters: workers finish first, then the deletions and resumptions they queued
        // are delivered, which is when a late access to the destroyed services would show.
        // Deferred deletions are requested by type because processEvents() outside a running event
        // loop need not deliver them.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Checked in the first round only: later rounds may give the pass time to write the file,
        // and they all share one folder.
        if (k == 0) {
            EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("calendar.json")))) << "nothing written after it went";
        }
    }
}

} // namespace
