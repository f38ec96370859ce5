/*
 * Drives ActivityTracker by hand: a test sets what FakeActivitySource reports, then calls poll
 * with an explicit time, so no test waits for the clock. A poll opens, continues or closes the
 * current session, and closed sessions go to the front of the history and into activity.json.
 * Further tests cover pruning, deletion, totals per category for one day, and what happens when
 * the file can't be written or decoded. The last table checks AppCategories::classify on its own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "checkins/ActivityTracker.h"
#include "core/checkins/FakeActivitySource.h"
#include "storage/JSONFileStore.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

const QDateTime t0(QDate(2025, 3, 9), QTime(14, 0, 0), Qt::UTC);

// Content that is not a JSON array also comes back as an empty array, so an empty result alone
// does not show that an empty history was written.
QJsonArray savedSessions(const TempDir& dir)
{
    return QJsonDocument::fromJson(dir.read(QStringLiteral("activity.json"))).array();
}

// Uses the identity as the application name too. The end is computed in whole seconds, as the cast
// drops any fraction, while durationSeconds keeps it.
ActivitySession closedSession(const QString& identity, const QDateTime& startedAt, double seconds)
{
    ActivitySession s;
    s.id = QUuid::createUuid();
    s.applicationName = identity;
    s.bundleIdentifier = identity;
    s.startedAt = startedAt;
    s.endedAt = startedAt.addSecs(qint64(seconds));
    s.durationSeconds = seconds;
    return s;
}

// The source is shared with the tracker, so a test can change what is in front between polls.
// Declare the fixture before the tracker, so the directory outlives it.
struct Fixture
{
    TempDir dir;
    std::shared_ptr<FakeActivitySource> source = std::make_shared<FakeActivitySource>();
};

TEST(ActivityTracker, OpensContinuesAndClosesSessions)
{
    Fixture f;
    ActivityTracker tracker(f.source, f.dir.path());

    f.source->show(QStringLiteral("Firefox"), QStringLiteral("firefox"));
    tracker.poll(t0);
    ASSERT_TRUE(tracker.currentSession());
    EXPECT_EQ(tracker.currentSession()->durationSeconds, 0);
    EXPECT_TRUE(tracker.currentSession()->isActive);
    EXPECT_FALSE(tracker.currentSession()->windowTitle);
    // One poll asks for the application first and the idle time second, once each.
    EXPECT_EQ(f.source->calls, QStringList({"app", "idle"}));
    // Opening or continuing a session writes nothing; the file appears when the first session
    // closes.
    EXPECT_FALSE(f.dir.exists(QStringLiteral("activity.json")));

    // Same identity in another letter case and under another name: the same session goes on, its name unchanged.
    f.source->show(QStringLiteral("Firefox Web Browser"), QStringLiteral("Firefox"));
    tracker.poll(t0.addSecs(90));
    ASSERT_TRUE(tracker.currentSession());
    EXPECT_EQ(tracker.currentSession()->applicationName, QStringLiteral("Firefox"));
    // The length is measured from the start of the session to the latest poll: t0 to t0 + 90 s.
    EXPECT_EQ(tracker.currentSession()->durationSeconds, 90);
    EXPECT_TRUE(tracker.history().isEmpty());
    EXPECT_FALSE(f.dir.exists(QStringLiteral("activity.json")));

    // Kept to show that closing moves the same session into the history instead of creating a new
    // one.
    const QUuid firstId = tracker.currentSession()->id;
    f.source->show(QStringLiteral("Terminal"), QStringLiteral("kitty"));
    tracker.poll(t0.addSecs(200));
    ASSERT_EQ(tracker.history().size(), 1);
    const ActivitySession& closed = tracker.history()[0];
    EXPECT_EQ(closed.id, firstId);
    // A session ends at the poll that notices the switch, and the next one starts at that same
    // instant, so no time falls between them.
    EXPECT_EQ(closed.endedAt, t0.addSecs(200));
    EXPECT_EQ(closed.durationSeconds, 200);
    EXPECT_FALSE(closed.isActive);
    ASSERT_TRUE(tracker.currentSession());
    EXPECT_EQ(tracker.currentSession()->bundleIdentifier, QStringLiteral("kitty"));
    EXPECT_EQ(tracker.currentSession()->startedAt, t0.addSecs(200));

    const QJsonArray saved = savedSessions(f.dir);
    ASSERT_EQ(saved.size(), 1);
    const QJsonObject o = saved[0].toObject();
    // QJsonObject lists its keys sorted. There is no windowTitle key, because an absent title is
    // left out rather than written as null.
    EXPECT_EQ(o.keys(), QStringList({"applicationName", "bundleIdentifier", "durationSeconds", "endedAt", "id",
                                     "isActive", "startedAt"}));
    // 200 seconds after 14:00:00 is 14:03:20.
    EXPECT_EQ(o.value(QStringLiteral("endedAt")).toString(), QStringLiteral("2025-03-09T14:03:20Z"));

    // Nothing in front closes the open session; another empty poll changes nothing.
    f.source->app.reset();
    tracker.poll(t0.addSecs(300));
    EXPECT_FALSE(tracker.currentSession());
    EXPECT_EQ(tracker.history().size(), 2);
    EXPECT_EQ(tracker.history()[0].bundleIdentifier, QStringLiteral("kitty"));
    const QByteArray before = f.dir.read(QStringLiteral("activity.json"));
    tracker.poll(t0.addSecs(400));
    EXPECT_EQ(tracker.history().size(), 2);
    EXPECT_EQ(f.dir.read(QStringLiteral("activity.json")), before);

    // A second tracker on the same directory loads the history at construction, and it must match
    // in content and order.
    EXPECT_EQ(ActivityTracker(f.source, f.dir.path()).history(), tracker.history());
}

TEST(ActivityTracker, ActiveOnlyBelowTheIdleThreshold)
{
    // The default threshold is 120 seconds and belongs to the idle side: 119.9 is still active,
    // 120 is not.
    const struct
    {
        double idle;
        bool active;
    } cases[] = {{0, true}, {119.9, true}, {120, false}, {4000, false}};
    for (const auto& c : cases) {
        auto source = std::make_shared<FakeActivitySource>();
        ActivityTracker tracker(source);
        source->show(QStringLiteral("Code"), QStringLiteral("code"));
        tracker.poll(t0);
        // The session is opened with no idle time and the value changed afterwards, so the flag
        // must be updated on a session that goes on.
        source->idle = c.idle;
        tracker.poll(t0.addSecs(600));
        EXPECT_EQ(tracker.currentSession()->isActive, c.active) << c.idle;
        // Idle time still counts towards the session.
        EXPECT_EQ(tracker.currentSession()->durationSeconds, 600) << c.idle;
    }
}

TEST(ActivityTracker, PrunesByCountAndAgeWhenASessionCloses)
{
    const qint64 day = 86400;
    const struct
    {
        const char* what;
        // The limit includes the session that closes during the test: with a limit of 3 and three
        // stored, the new one takes a place and only two stored ones stay.
        int maxSessions;
        QList<qint64> endedSecondsAgo; // stored history, newest first
        int kept;                      // of the stored sessions, after one more closes
    } cases[] = {
        {"under both limits", 5, {10, 20, 30}, 3},
        {"count: the oldest go", 3, {10, 20, 30}, 2},
        {"age: exactly 14 days stays", 10, {10, 14 * day}, 2},
        {"age: a second older goes", 10, {10, 14 * day + 1}, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        const QDateTime now = t0.addDays(30);
        // Each stored session starts ago + 5 seconds before now and lasts 5, so it ended exactly
        // ago seconds before now. That puts the age cases right on the 14-day border (1,209,600 s)
        // or one second past it.
        QList<ActivitySession> stored;
        for (qint64 ago : c.endedSecondsAgo)
            stored.append(closedSession(QStringLiteral("gimp"), now.addSecs(-ago - 5), 5));
        JSONFileStore(f.dir.file(QStringLiteral("activity.json"))).save(stored);

        // The tracker reads its history when constructed, so the file has to be in place before
        // this line. The last arguments are the limits: number of sessions, 14 days, 120 idle
        // seconds.
        ActivityTracker tracker(f.source, f.dir.path(), c.maxSessions, 14, 120);
        f.source->show(QStringLiteral("Slack"), QStringLiteral("Slack"));
        // Opens a session one second before now, so that the poll at now closes it and prunes with
        // now as the reference time.
        tracker.poll(now.addSecs(-1));
        f.source->app.reset();
        tracker.poll(now);

        ASSERT_EQ(tracker.history().size(), c.kept + 1) << c.what;
        EXPECT_EQ(tracker.history()[0].bundleIdentifier, QStringLiteral("Slack")) << c.what;
        // What stays is the newest part of the stored list, in its old order, behind the session
        // that just closed.
        EXPECT_EQ(tracker.history().mid(1), stored.first(c.kept)) << c.what;
        EXPECT_EQ(savedSessions(f.dir).size(), c.kept + 1) << c.what;
    }
}

TEST(ActivityTracker, SessionWithoutEndIsAgedByItsStart)
{
    Fixture f;
    const QDateTime now = t0.addDays(30);
    // Started 15 days before now and has no end, so its age is taken from the start and exceeds
    // the default limit of 14 days.
    ActivitySession open = closedSession(QStringLiteral("vlc"), now.addDays(-15), 60);
    open.endedAt.reset();
    JSONFileStore(f.dir.file(QStringLiteral("activity.json"))).save(QList<ActivitySession>{open});
    ActivityTracker tracker(f.source, f.dir.path());
    f.source->show(QStringLiteral("vlc"), QStringLiteral("vlc"));
    tracker.poll(now.addSecs(-1));
    f.source->app.reset();
    tracker.poll(now);
    ASSERT_EQ(tracker.history().size(), 1);
    // The stored session had the same identity but no end, so an end equal to now shows that the
    // one remaining entry is the newly closed session.
    EXPECT_EQ(tracker.history()[0].endedAt, now);
}

TEST(ActivityTracker, DeleteHistoryDropsTheOpenSessionToo)
{
    // By the time of the deletion there is one closed session (A) and one open one (B), so both
    // kinds are covered.
    Fixture f;
    ActivityTracker tracker(f.source, f.dir.path());
    f.source->show(QStringLiteral("A"), QStringLiteral("a"));
    tracker.poll(t0);
    f.source->show(QStringLiteral("B"), QStringLiteral("b"));
    tracker.poll(t0.addSecs(10));
    tracker.deleteHistory();
    EXPECT_TRUE(tracker.history().isEmpty());
    EXPECT_FALSE(tracker.currentSession());
    EXPECT_TRUE(savedSessions(f.dir).isEmpty());
    // The raw text is checked as well, because savedSessions would return an empty array for
    // unreadable content too.
    EXPECT_TRUE(f.dir.read(QStringLiteral("activity.json")).trimmed().startsWith('['));
    // The next poll opens a fresh session instead of continuing the dropped one.
    tracker.poll(t0.addSecs(20));
    EXPECT_EQ(tracker.currentSession()->startedAt, t0.addSecs(20));
}

TEST(ActivityTracker, CategoryDurationsCountTodaysSessionsInTheGivenZone)
{
    Fixture f;
    // Noon UTC on 10 March: the first three sessions started at 11:00, 10:00 and 09:30 that day,
    // the last one at 23:30 the evening before.
    const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);
    QList<ActivitySession> stored{
        closedSession(QStringLiteral("Google-chrome"), now.addSecs(-3600), 600),
        closedSession(QStringLiteral("kitty"), now.addSecs(-7200), 300),
        closedSession(QStringLiteral("Code"), now.addSecs(-9000), 200),
        // Started yesterday (UTC): counts nowhere today, however long it ran.
        closedSession(QStringLiteral("Spotify"), QDateTime(QDate(2025, 3, 9), QTime(23, 30), Qt::UTC), 5000),
    };
    // The title moves this session from browsing to entertainment; with no title, a Chrome
    // identity counts as browsing.
    stored[0].windowTitle = QStringLiteral("Cats - YouTube");
    JSONFileStore(f.dir.file(QStringLiteral("activity.json"))).save(stored);
    ActivityTracker tracker(f.source, f.dir.path());
    f.source->show(QStringLiteral("Firefox"), QStringLiteral("firefox"));
    // Leaves a session open for 100 seconds, to show that the current session is added to the
    // closed ones.
    tracker.poll(now.addSecs(-100));
    tracker.poll(now);

    const std::map<AppCategory, double> utc = tracker.categoryDurations(now, QTimeZone::utc());
    // Development is kitty's 300 plus Code's 200. Browsing comes from the open Firefox session
    // alone.
    const std::map<AppCategory, double> expected{
        {AppCategory::entertainment, 600}, {AppCategory::development, 500}, {AppCategory::browsing, 100}};
    EXPECT_EQ(utc, expected);

    // In Berlin the Spotify session started at 00:30 today.
    const auto berlin = tracker.categoryDurations(now, QTimeZone("Europe/Berlin"));
    // 600 for the YouTube session plus the full 5000 for Spotify: the day of the start decides,
    // and the whole duration is counted.
    EXPECT_EQ(berlin.at(AppCategory::entertainment), 5600);
}

TEST(ActivityTracker, OpenSessionFromYesterdayAddsNothing)
{
    auto source = std::make_shared<FakeActivitySource>();
    ActivityTracker tracker(source);
    source->show(QStringLiteral("Slack"), QStringLiteral("Slack"));
    // Forty minutes run from 23:50 to 00:30. A session is not split at midnight, so the half hour
    // after it is not counted for the new day.
    tracker.poll(QDateTime(QDate(2025, 3, 9), QTime(23, 50), Qt::UTC));
    const QDateTime now(QDate(2025, 3, 10), QTime(0, 30), Qt::UTC);
    tracker.poll(now);
    EXPECT_TRUE(tracker.categoryDurations(now, QTimeZone::utc()).empty());
}

TEST(ActivityTracker, FailedSaveIsLoggedAndRetriedWithTheWholeHistory)
{
    Fixture f;
    // A directory under the name of the file makes the save fail without touching permissions.
    QDir(f.dir.path()).mkpath(QStringLiteral("activity.json"));
    ActivityTracker tracker(f.source, f.dir.path());
    // Capturing begins after the tracker is built, so the single line expected below can only come
    // from what the polls set off.
    LogCapture log;
    f.source->show(QStringLiteral("A"), QStringLiteral("a"));
    tracker.poll(t0);
    f.source->app.reset();
    tracker.poll(t0.addSecs(5));
    EXPECT_EQ(tracker.history().size(), 1);
    // The failure has to be in the log before the lines are counted, so outstanding saves are
    // waited for first.
    JSONFileStore::waitForAllSaves();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("daror: failed to persist activity: ")));

    // With the obstacle gone, the next session to close triggers a save that succeeds.
    QDir(f.dir.file(QStringLiteral("activity.json"))).removeRecursively();
    f.source->show(QStringLiteral("B"), QStringLiteral("b"));
    tracker.poll(t0.addSecs(10));
    f.source->app.reset();
    tracker.poll(t0.addSecs(15));
    // Both A and B are in the file: a save writes the entire history, so the entry that failed
    // earlier is not lost.
    EXPECT_EQ(savedSessions(f.dir).size(), 2);
}

TEST(ActivityTracker, ReadsOptionalKeysAsAbsentAndSetsAsideAFileMissingARequiredOne)
{
    Fixture f;
    // Holds the required keys only; endedAt and windowTitle are absent and must read as empty
    // optionals.
    const QByteArray minimal = R"([{"id": "6F1C2C4B-1F53-4D5E-9B0E-2B7A1C6D9E01", "applicationName": "Slack",
        "bundleIdentifier": "Slack", "startedAt": "2025-03-09T10:00:00Z", "durationSeconds": 12.5,
        "isActive": false}])";
    f.dir.write(QStringLiteral("activity.json"), minimal);
    {
        ActivityTracker tracker(f.source, f.dir.path());
        ASSERT_EQ(tracker.history().size(), 1);
        EXPECT_FALSE(tracker.history()[0].endedAt);
        EXPECT_FALSE(tracker.history()[0].windowTitle);
        EXPECT_EQ(tracker.history()[0].durationSeconds, 12.5);
    }
    QByteArray lacking = minimal;
    // The text stays valid JSON with one unknown key, so the load fails because isActive is
    // missing and not because of a syntax error.
    lacking.replace(R"("isActive": false)", R"("extra": 1)");
    f.dir.write(QStringLiteral("activity.json"), lacking);
    LogCapture log;
    ActivityTracker tracker(f.source, f.dir.path());
    EXPECT_TRUE(tracker.history().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("corrupt store")));
    // The rejected file no longer stands under its own name, so a later save starts a new file.
    EXPECT_FALSE(f.dir.exists(QStringLiteral("activity.json")));
}

TEST(AppCategory, ClassifiesByIdentityThenBrowserTitle)
{
    // The identity is matched without regard to case, and a title matters only once the identity
    // counts as a browser. Add both a match and a near miss for a new entry: an X11 class such as
    // Code must match as a whole, so barcode stays in other.
    const struct
    {
        const char* identity;
        const char* title;
        AppCategory expected;
    } cases[] = {
        // The macOS table.
        {"com.apple.dt.Xcode", "", AppCategory::development},
        {"COM.APPLE.DT.XCODE", "", AppCategory::development},
        {"com.google.Chrome", "", AppCategory::browsing},
        {"com.google.Chrome", "Cats - yOuTuBe", AppCategory::entertainment},
        {"com.apple.Safari", "r/cats - Reddit", AppCategory::entertainment},
        {"com.spotify.client", "", AppCategory::entertainment},
        {"us.zoom.notes", "", AppCategory::social},
        {"notion.id", "", AppCategory::productivity},
        {"com.example.calculator", "", AppCategory::other},
        // Development is tested before the browsers, whatever the title.
        {"com.example.xcode.chrome", "YouTube", AppCategory::development},
        // The table's words are substrings; VS Code's macOS id holds none of them.
        {"com.microsoft.VSCode", "", AppCategory::other},
        // X11 classes.
        {"Code", "", AppCategory::development},
        {"Gnome-terminal", "", AppCategory::development},
        {"konsole", "", AppCategory::development},
        {"kitty", "", AppCategory::development},
        {"Alacritty", "", AppCategory::development},
        {"XTerm", "", AppCategory::development},
        {"Sublime_text", "", AppCategory::development},
        {"firefox", "", AppCategory::browsing},
        {"Google-chrome", "", AppCategory::browsing},
        {"Chromium", "", AppCategory::browsing},
        {"Brave-browser", "", AppCategory::browsing},
        {"Microsoft-edge", "", AppCategory::browsing},
        {"mpv", "", AppCategory::entertainment},
        {"Celluloid", "", AppCategory::entertainment},
        {"Totem", "", AppCategory::entertainment},
        // The X11 classes count only as whole identities.
        {"VSCodium", "", AppCategory::development},
        {"barcode", "", AppCategory::other},
        {"Codeblocks-helper", "", AppCategory::other},
        {"chromium-extra", "", AppCategory::other},
        {"mpv-shim", "", AppCategory::other},
        {"vlc", "", AppCategory::entertainment},
        {"Slack", "", AppCategory::social},
        {"TelegramDesktop", "", AppCategory::social},
        {"libreoffice-writer", "", AppCategory::productivity},
        {"obsidian", "", AppCategory::productivity},
        {"Gimp-2.10", "", AppCategory::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppCategories::classify(QString::fromLatin1(c.identity), QString::fromLatin1(c.title)), c.expected)
            << c.identity << " / " << c.title;
}

} // namespace
