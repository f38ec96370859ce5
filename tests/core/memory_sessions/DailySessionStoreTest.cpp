/*
 * Checks the rules that split use into daily sessions and the store that keeps those sessions in a
 * JSON file. The boundary tests pass instants, zones and an inactivity limit straight to
 * SessionBoundary. The store tests create a session, change it while it is active, end it, and
 * often open a second store on the same folder to see what reached the disk. Times are passed in
 * explicitly, so no result depends on the clock of the machine. A marker planted on the file tells
 * whether a call rewrote it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "Fixtures.h"
#include "memory/DailySessionStore.h"
#include "memory/SessionBoundary.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

using Fixtures::utc;

namespace {

// The store's file inside its folder. The tests read it, overwrite it or block it under this name,
// so it has to match the name the store uses.
const QString kFile = QStringLiteral("sessions.json");

// The names must be known to the time zone data Qt finds on the machine. The check records a
// failure but does not stop the test.
QTimeZone zone(const char* name)
{
    QTimeZone z{QByteArray(name)};
    EXPECT_TRUE(z.isValid()) << name;
    return z;
}

// Leaves endedAt unset, which is what makes the session active. The id is new on each call, so two
// sessions built from the same arguments are not equal.
DailySession activeSession(const QString& dayKey, const QDateTime& started, const QDateTime& lastActivity)
{
    DailySession s;
    s.id = Uuids::make();
    s.dayKey = dayKey;
    s.startedAt = started;
    s.lastActivityAt = lastActivity;
    return s;
}

// Reads the file itself, not the store's view of it, to check the stored form. Content that cannot
// be parsed gives an empty array.
QJsonArray fileArray(const TempDir& dir)
{
    return QJsonDocument::fromJson(dir.read(kFile)).array();
}

TEST(SessionBoundary, DayKeyFollowsTheZoneOfTheInstant)
{
    struct Case
    {
        QDateTime at;
        const char* zone;
        const char* key;
    };
    // The same instant can belong to different days: 23:30Z on 5 March is already 00:30 on the 6th
    // in Berlin. In Los Angeles, eight hours behind UTC at that date, the day changes at 08:00Z.
    // The year 987 shows that the key is padded to four digits.
    const Case cases[] = {
        {QDateTime(QDate(987, 1, 7), QTime(12, 0), Qt::UTC), "UTC", "0987-01-07"},
        {utc(2025, 3, 5, 23, 30), "UTC", "2025-03-05"},
        {utc(2025, 3, 5, 23, 30), "Europe/Berlin", "2025-03-06"},
        {utc(2025, 3, 6, 7, 0), "America/Los_Angeles", "2025-03-05"},
        {utc(2025, 3, 6, 7, 59, 59), "America/Los_Angeles", "2025-03-05"},
        {utc(2025, 3, 6, 8, 0), "America/Los_Angeles", "2025-03-06"},
        // Berlin midnight is 23:00Z in winter time and 22:00Z in summer time.
        {utc(2025, 3, 29, 22, 59, 59), "Europe/Berlin", "2025-03-29"},
        {utc(2025, 3, 29, 23, 0), "Europe/Berlin", "2025-03-30"},
        {utc(2025, 10, 25, 21, 59, 59), "Europe/Berlin", "2025-10-25"},
        {utc(2025, 10, 25, 22, 0), "Europe/Berlin", "2025-10-26"},
        {utc(2025, 10, 26, 22, 59, 59), "Europe/Berlin", "2025-10-26"},
        {utc(2025, 10, 26, 23, 0), "Europe/Berlin", "2025-10-27"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionBoundary::dayKey(c.at, zone(c.zone)), QLatin1String(c.key))
            << c.zone << " " << c.at.toString(Qt::ISODate).toStdString();
    // An invalid time gives a fixed key of the usual shape instead of failing.
    EXPECT_EQ(SessionBoundary::dayKey(QDateTime(), zone("UTC")), QStringLiteral("0000-00-00"));
}

TEST(SessionBoundary, RolloverNeedsAnotherDayAndTheFullInactivity)
{
    const QTimeZone z = zone("UTC");
    // Last used at 23:30, so with a limit of five hours the earliest rollover is at 04:30 on the
    // 6th.
    const DailySession s = activeSession(QStringLiteral("2025-03-05"), utc(2025, 3, 5, 9), utc(2025, 3, 5, 23, 30));
    DailySession ended = s;
    ended.endedAt = utc(2025, 3, 5, 23, 40);
    // Started on the 5th but used until 01:00 on the 6th: the day compared is the day it started.
    const DailySession acrossMidnight =
        activeSession(QStringLiteral("2025-03-05"), utc(2025, 3, 5, 9), utc(2025, 3, 6, 1, 0));

    struct Case
    {
        const char* what;
        DailySession session;
        QDateTime now;
        bool expected;
    };
    // Both conditions are needed. Being away for 23 hours 59 minutes within one day is not enough,
    // and neither is a new day with only a minute of inactivity. The limit is inclusive: exactly
    // five hours rolls over.
    const Case cases[] = {
        {"a minute short", s, utc(2025, 3, 6, 4, 29), false},
        {"exactly five hours", s, utc(2025, 3, 6, 4, 30), true},
        {"much later", s, utc(2025, 3, 9, 12, 0), true},
        {"same day, long away", activeSession(QStringLiteral("2025-03-05"), utc(2025, 3, 5, 0), utc(2025, 3, 5, 0)),
         utc(2025, 3, 5, 23, 59), false},
        {"ended session", ended, utc(2025, 3, 9), false},
        {"used until a minute ago", acrossMidnight, utc(2025, 3, 6, 1, 1), false},
        {"away five hours after midnight", acrossMidnight, utc(2025, 3, 6, 6, 0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionBoundary::shouldRollOver(c.session, c.now, 5, z), c.expected) << c.what;
}

TEST(SessionBoundary, InactivityIsMeasuredInRealTimeAcrossADaylightSavingChange)
{
    const QTimeZone berlin = zone("Europe/Berlin");
    // 23:30 CET on 29 March; clocks jump from 02:00 to 03:00 that night.
    const QDateTime lastActivity = utc(2025, 3, 29, 22, 30);
    // The start is an hour before the last activity, still on the 29th in Berlin, so the day key
    // fits both.
    const DailySession s =
        activeSession(SessionBoundary::dayKey(lastActivity, berlin), lastActivity.addSecs(-3600), lastActivity);
    ASSERT_EQ(s.dayKey, QStringLiteral("2025-03-29"));
    // 04:30 CEST on the wall clock is five hours later by the clock face but only four in real time.
    EXPECT_FALSE(SessionBoundary::shouldRollOver(s, utc(2025, 3, 30, 2, 30), 5, berlin));
    // 03:30Z is 05:30 on the wall clock and exactly five real hours after 22:30Z.
    EXPECT_TRUE(SessionBoundary::shouldRollOver(s, utc(2025, 3, 30, 3, 30), 5, berlin));

    // The same instants are still the 29th in New York, so nothing rolls over there.
    DailySession ny = s;
    // In New York, four hours behind UTC on that date, the last activity is at 18:30 and the check
    // at 23:30. The five hours are reached, but the day is the same.
    ny.dayKey = SessionBoundary::dayKey(lastActivity, zone("America/New_York"));
    EXPECT_FALSE(SessionBoundary::shouldRollOver(ny, utc(2025, 3, 30, 3, 30), 5, zone("America/New_York")));
}

TEST(DailySessionStore, EmptyStoreAnswersNothingAndWritesNothing)
{
    TempDir dir;
    DailySessionStore store(dir.path());
    EXPECT_FALSE(store.activeSession());
    EXPECT_FALSE(store.previousSession());
    // Without an active session there is nothing to roll over, however late it is.
    EXPECT_FALSE(store.shouldRollOver(utc(2030, 1, 1), zone("UTC")));
    // With no active session these three calls must do nothing: they neither create one nor fail.
    store.recordTurn(utc(2025, 3, 5));
    store.touch(utc(2025, 3, 5));
    store.linkObservation(Uuids::make());
    EXPECT_FALSE(store.finalizeActiveSession(QStringLiteral("s"), std::nullopt, std::nullopt, utc(2025, 3, 5)));
    EXPECT_TRUE(store.sessions().isEmpty());
    // The folder stays empty, so neither opening a store nor an ignored call creates the file.
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(DailySessionStore, EnsureActiveSessionCreatesOnceAndPersists)
{
    TempDir dir;
    // Half past midnight on the 6th in Berlin, so the day key must come from the zone while the
    // stored times stay in UTC.
    const QDateTime now = utc(2025, 3, 5, 23, 30);
    DailySessionStore store(dir.path());
    const DailySession first = store.ensureActiveSession(now, zone("Europe/Berlin"));
    EXPECT_EQ(first.dayKey, QStringLiteral("2025-03-06"));
    EXPECT_EQ(first.startedAt, now);
    EXPECT_EQ(first.lastActivityAt, now);
    EXPECT_EQ(first.turnCount, 0);
    EXPECT_FALSE(first.previousSessionID);
    EXPECT_FALSE(first.isImported);
    EXPECT_TRUE(first.isActive());

    // Only absent optionals are left out of the object.
    const QJsonObject stored = fileArray(dir).at(0).toObject();
    // The empty observation list is written too, while the end time, the texts and the linked ids
    // are missing because they have no value yet.
    EXPECT_EQ(stored.keys(), (QStringList{"dayKey", "id", "isImported", "lastActivityAt", "observationIDs", "startedAt",
                                          "turnCount"}));
    EXPECT_EQ(stored.value("id").toString(), Uuids::toText(first.id));
    EXPECT_EQ(stored.value("startedAt").toString(), QStringLiteral("2025-03-05T23:30:00Z"));

    Fixtures::plantMarker(dir, kFile);
    // An existing active session is returned as it is: a later time and another zone change
    // neither its last activity nor its day key, and nothing is written.
    EXPECT_EQ(store.ensureActiveSession(now.addSecs(60), zone("UTC")), first);
    EXPECT_TRUE(Fixtures::untouchedSinceMarker(dir, kFile));
}

TEST(DailySessionStore, ChangesToTheActiveSessionAreSavedAndSurviveReload)
{
    TempDir dir;
    const QTimeZone z = zone("UTC");
    const QUuid obs = Uuids::make();
    const QUuid summaryID = Uuids::make();
    {
        // The inner scope destroys this store before the file is opened again, so the checks below
        // depend on what was saved. Its limit of 2.5 hours replaces the default.
        DailySessionStore store(dir.path(), 2.5);
        store.ensureActiveSession(utc(2025, 3, 5, 9), z);
        store.recordTurn(utc(2025, 3, 5, 10));
        store.recordTurn(utc(2025, 3, 5, 11));
        // Moves the last activity to 23:00 without counting a turn, which is why the count below
        // is still 2.
        store.touch(utc(2025, 3, 5, 23));
        store.linkObservation(obs);
        // Linking the same id twice keeps both entries; the list does not remove duplicates.
        store.linkObservation(obs);
        // The store's own inactivity hours apply.
        EXPECT_FALSE(store.shouldRollOver(utc(2025, 3, 6, 1, 29), z));
        // 23:00 plus 2.5 hours is 01:30, and a minute earlier is still too soon.
        EXPECT_TRUE(store.shouldRollOver(utc(2025, 3, 6, 1, 30), z));
        const auto ended = store.finalizeActiveSession(QStringLiteral("Good day"), QStringLiteral("Editor 3h"),
                                                       summaryID, utc(2025, 3, 6, 15));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->endedAt, utc(2025, 3, 6, 15));
    }
    DailySessionStore reloaded(dir.path());
    ASSERT_EQ(reloaded.sessions().size(), 1);
    const DailySession s = reloaded.sessions().first();
    EXPECT_EQ(s.turnCount, 2);
    // Ending the session at 15:00 the next day does not count as activity, so the time set by
    // touch() remains.
    EXPECT_EQ(s.lastActivityAt, utc(2025, 3, 5, 23));
    EXPECT_EQ(s.observationIDs, (QList<QUuid>{obs, obs}));
    EXPECT_EQ(s.summary, QStringLiteral("Good day"));
    EXPECT_EQ(s.activitySummary, QStringLiteral("Editor 3h"));
    EXPECT_EQ(s.dailySummaryID, summaryID);
    EXPECT_FALSE(reloaded.activeSession());
    EXPECT_EQ(reloaded.previousSession(), s);

    // Ended sessions only: a new active one goes to the front, with no predecessor.
    const DailySession fresh = reloaded.ensureActiveSession(utc(2025, 3, 7), z);
    EXPECT_EQ(reloaded.sessions().first(), fresh);
    // ensureActiveSession() does not link to the ended session; a caller who wants that link
    // passes the id to startNewSession().
    EXPECT_FALSE(fresh.previousSessionID);
    EXPECT_EQ(reloaded.previousSession(), s);

    // Nothing changes an ended session: turns go to the active one.
    reloaded.recordTurn(utc(2025, 3, 7, 1));
    // The ended session has moved to index 1 behind the new one, and the whole record must be
    // equal, turn count included.
    EXPECT_EQ(reloaded.sessions().at(1), s);
}

TEST(DailySessionStore, FinalizeWithoutTextsClearsEarlierOnes)
{
    DailySession s = activeSession(QStringLiteral("2025-03-05"), utc(2025, 3, 5), utc(2025, 3, 5));
    s.summary = QStringLiteral("old");
    s.activitySummary = QStringLiteral("old activity");
    s.dailySummaryID = Uuids::make();
    DailySessionStore store;
    // Adopting into an empty store is how the test gets an active session that already has texts,
    // since the session has no end time.
    store.adoptImportedSession(s);
    // A missing text replaces the old one; it does not mean that the old one should be kept.
    const auto ended = store.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, utc(2025, 3, 6));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->summary);
    EXPECT_FALSE(ended->activitySummary);
    EXPECT_FALSE(ended->dailySummaryID);
    EXPECT_EQ(store.sessions().first(), *ended);
}

TEST(DailySessionStore, PreviousSessionSkipsTheActiveOneAndPrefersTheLaterCreatedOnATie)
{
    const QTimeZone z = zone("UTC");
    DailySessionStore store;
    const QDateTime start = utc(2025, 3, 5, 9);
    const DailySession a = store.ensureActiveSession(start, z);
    store.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, utc(2025, 3, 5, 10));
    // Starts at the same instant as the first session, so the start time cannot decide between
    // them and the one created later has to win.
    const DailySession b = store.startNewSession(start, a.id, z);
    EXPECT_EQ(b.previousSessionID, a.id);
    const auto bEnded = store.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, utc(2025, 3, 5, 11));
    // A later active session is never the previous one.
    store.startNewSession(utc(2025, 3, 9), bEnded->id, z);
    // The session of 9 March is the newest but has not ended, so it is passed over.
    EXPECT_EQ(store.previousSession()->id, b.id);
}

TEST(DailySessionStore, OnlyStartNewSessionTrimsToNinety)
{
    const QTimeZone z = zone("UTC");
    DailySessionStore viaEnsure;
    QList<QUuid> created;
    // Each session is ended an hour after it starts. Without that, ensureActiveSession() would
    // return the same active session on every pass and only one would exist.
    for (int i = 0; i < 91; ++i) {
        created.append(viaEnsure.ensureActiveSession(utc(2025, 1, 1).addDays(i), z).id);
        viaEnsure.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, utc(2025, 1, 1, 1).addDays(i));
    }
    // One more than the limit is kept, because this way of creating sessions does not trim.
    EXPECT_EQ(viaEnsure.sessions().size(), 91);
    // The new session makes 92, so the trim to 90 drops two: created.at(0) and created.at(1). The
    // oldest one left is created.at(2).
    const DailySession next = viaEnsure.startNewSession(utc(2025, 6, 1), created.last(), z);
    ASSERT_EQ(viaEnsure.sessions().size(), 90);
    EXPECT_EQ(viaEnsure.sessions().first(), next);
    // The two oldest-created went.
    EXPECT_EQ(viaEnsure.sessions().last().id, created.at(2));

    TempDir dir;
    QList<QUuid> started;
    {
        DailySessionStore store(dir.path());
        // Here every call trims, and 91 sessions exceed the limit by one, so only started.at(0) is
        // lost. Reading them back through a second store shows that the trimmed list is what was
        // saved.
        for (int i = 0; i < 91; ++i)
            started.append(store.startNewSession(utc(2025, 1, 1).addDays(i), std::nullopt, z).id);
    }
    DailySessionStore reloaded(dir.path());
    ASSERT_EQ(reloaded.sessions().size(), 90);
    EXPECT_EQ(reloaded.sessions().first().id, started.last());
    EXPECT_EQ(reloaded.sessions().last().id, started.at(1));
}

TEST(DailySessionStore, AdoptsAnImportedSessionOnlyIntoAnEmptyStore)
{
    TempDir dir;
    DailySession imported = activeSession(QStringLiteral("2024-11-02"), utc(2024, 11, 2), utc(2024, 11, 3));
    // Already ended as well as imported, so adoption does not depend on the session being active.
    imported.isImported = true;
    imported.endedAt = utc(2024, 11, 3);
    imported.turnCount = 12;
    {
        DailySessionStore store(dir.path());
        store.adoptImportedSession(imported);
        EXPECT_EQ(store.sessions(), QList<DailySession>{imported});
    }
    DailySessionStore store(dir.path());
    EXPECT_EQ(store.sessions(), QList<DailySession>{imported});

    Fixtures::plantMarker(dir, kFile);
    DailySession other = imported;
    other.id = Uuids::make();
    // The store already holds a session, so this one is ignored even though its id differs, and
    // the file is not rewritten.
    store.adoptImportedSession(other);
    EXPECT_EQ(store.sessions(), QList<DailySession>{imported});
    EXPECT_TRUE(Fixtures::untouchedSinceMarker(dir, kFile));

    store.deleteAll();
    EXPECT_TRUE(store.sessions().isEmpty());
    // Unreadable content would also compare equal to an empty array, so the marker check that
    // follows is needed to show that the file was changed.
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(kFile)).array(), QJsonArray());
    EXPECT_FALSE(Fixtures::untouchedSinceMarker(dir, kFile));
}

TEST(DailySessionStore, UndecodableFileIsSetAsideAndStoreStartsEmpty)
{
    TempDir dir;
    // The second element lacks isImported: the whole array is unreadable.
    DailySessionStore writer(dir.path());
    writer.startNewSession(utc(2025, 3, 5), std::nullopt, zone("UTC"));
    writer.startNewSession(utc(2025, 3, 6), std::nullopt, zone("UTC"));
    QJsonArray array = fileArray(dir);
    QJsonObject second = array.at(1).toObject();
    second.remove("isImported");
    // Reading an element from a QJsonArray gives a copy, so the edited object has to be put back
    // for the change to reach the file.
    array.replace(1, second);
    dir.write(kFile, QJsonDocument(array).toJson());

    LogCapture log;
    DailySessionStore store(dir.path());
    // The first element is intact but is not rescued: one bad element means that no session is
    // loaded.
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_FALSE(dir.exists(kFile));
    // The content is kept under a new name starting with this prefix, and exactly one such copy is
    // made.
    EXPECT_EQ(dir.entries().filter(QStringLiteral("sessions.json.corrupt-")).size(), 1);
}

TEST(DailySessionStore, FailedSaveIsLoggedAndStateStaysInMemory)
{
    TempDir dir;
    // A file cannot be opened for writing where a folder has the same name, so saving must fail.
    QDir(dir.path()).mkpath(kFile); // a folder where the file should be
    LogCapture log;
    DailySessionStore store(dir.path());
    const DailySession s = store.ensureActiveSession(utc(2025, 3, 5), zone("UTC"));
    store.recordTurn(utc(2025, 3, 5, 1));
    // The save may still be running after recordTurn() returns, so the log is read only once all
    // saves have finished.
    JSONFileStore::waitForAllSaves();
    // Stops the test here if nothing was logged, because first() must not be called on an empty
    // list.
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("daror: failed to persist sessions: ")))
        << log.lines().first().toStdString();
    // The turn recorded after the session was created is still counted, so a failed save does not
    // undo changes in memory. The assertion guards the dereferences below.
    ASSERT_TRUE(store.activeSession());
    EXPECT_EQ(store.activeSession()->id, s.id);
    EXPECT_EQ(store.activeSession()->turnCount, 1);
}

} // namespace
