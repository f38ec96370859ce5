/*
 * Checks the parts of cloud sync that need neither a server nor a disk. Manifest JSON is decoded
 * into entries, planPull weighs those entries against local file dates, and planPush weighs local
 * dates against the ones recorded at earlier transfers. The remaining tests fix the timing rule,
 * the building of addresses and backup names, and the exact wording of errors. Dates are passed in
 * as values, so nothing depends on the clock, and the tests share no mutable state.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "integrations/SyncError.h"
#include "integrations/SyncLogic.h"
#include "integrations/SyncManifestEntry.h"
#include "integrations/SyncService.h"
#include "support/QtPrinters.h"

namespace {

// Qt::ISODateWithMs reads text with or without a fraction, so one helper serves both forms. Text
// that does not parse gives an invalid QDateTime rather than an error, so a typo here shows up
// only in the comparison.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// The size stays unset, which leaves the name and date as the inputs of a pull plan.
SyncManifestEntry entry(const QString& name, std::optional<QDateTime> updatedAt = std::nullopt)
{
    return SyncManifestEntry{name, updatedAt, std::nullopt};
}

TEST(SyncManifest, ReadsBothDateFormsAndTreatsOddDatesAsNone)
{
    const auto entries = SyncManifestEntry::decodeManifest(R"([
        {"name": "chat.json", "updatedAt": "2026-12-13T16:07:22.250Z", "size": 12},
        {"name": "memory.json", "updatedAt": "2026-12-13T18:07:22+02:00", "size": null},
        {"name": "rules.json", "updatedAt": "2026-12-13T16:07:22.5-01:30"},
        {"name": "usage.json", "updatedAt": ""},
        {"name": "sessions.json", "updatedAt": null, "extra": [1, 2]},
        {"name": "context.json", "updatedAt": "yesterday"},
        {"name": "canvas.json", "updatedAt": "2026-02-30T10:00:00Z"},
        {"name": "calendar.json"}
    ])");
    ASSERT_EQ(entries.size(), 8);
    EXPECT_EQ(entries[0].updatedAt, utc("2026-12-13T16:07:22.250Z"));
    EXPECT_EQ(entries[0].size, 12);
    // Offsets are converted to UTC: 18:07:22+02:00 is 16:07:22Z. For the next date,
    // 16:07:22.5-01:30 becomes 17:37:22.500Z, which also shows that a one-digit fraction means
    // tenths.
    EXPECT_EQ(entries[1].updatedAt, utc("2026-12-13T16:07:22Z"));
    EXPECT_EQ(entries[1].size, std::nullopt);
    EXPECT_EQ(entries[2].updatedAt, utc("2026-12-13T17:37:22.500Z"));
    // Empty, null, unparsable, impossible (30 February) and absent dates each cost the entry its
    // date but not its place in the list.
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(entries[i].updatedAt, std::nullopt) << entries[i].name.toStdString();
    EXPECT_EQ(entries[7].name, "calendar.json");
    EXPECT_TRUE(SyncManifestEntry::decodeManifest("[]").isEmpty());
}

// A wrong JSON type is stricter than an odd date: "yesterday" is tolerated as text, while a number
// in updatedAt rejects the whole manifest. The same goes for a missing name, a size that is not a
// whole number, a top level that is not an array, and empty or cut-off input.
TEST(SyncManifest, MalformedManifestsFailWithDecoding)
{
    const QList<QByteArray> bodies{
        R"([{"name": "chat.json", "updatedAt": 1765641000}])",
        R"({"name": "chat.json"})",
        R"([{"updatedAt": "2026-12-13T16:07:22Z"}])",
        R"([{"name": 7}])",
        R"([{"name": "chat.json", "size": "12"}])",
        R"([{"name": "chat.json", "size": 1.5}])",
        "",
        "[{\"name\": ",
    };
    for (const QByteArray& body : bodies) {
        try {
            SyncManifestEntry::decodeManifest(body);
            // Reached only if decoding did not throw. ADD_FAILURE does not leave the test, so the
            // remaining bodies are still tried.
            ADD_FAILURE() << "accepted " << body.toStdString();
        } catch (const SyncError& e) {
            EXPECT_EQ(e.kind(), SyncError::Kind::decoding);
            EXPECT_TRUE(e.description().startsWith("Sync response not understood: ")) << e.what();
            EXPECT_LE(e.detail().size(), 200);
        }
    }
}

TEST(SyncLogic, SyncableNamesAreTheSixteenFixedFiles)
{
    const QStringList names = SyncLogic::syncableNames();
    EXPECT_EQ(names.size(), 16);
    EXPECT_EQ(names.first(), "activity.json");
    EXPECT_EQ(names.last(), "usage.json");
    // The input lists usage.json before chat.json, so this checks the sorting as well as the
    // filter. Matching is exact and case-sensitive, hence Chat.json drops out.
    EXPECT_EQ(SyncLogic::syncableFiles({"usage.json", "cloudsync.json", "chat.json", "memory.sync-backup-x.json",
                                        "chat-2026-12-13.json", "memes", "Chat.json"}),
              (QStringList{"chat.json", "usage.json"}));
    for (const char* name : {"../chat.json", "sub/chat.json", "/tmp/chat.json", "chat.json ", "CHAT.JSON"})
        EXPECT_EQ(SyncLogic::syncableName(QString::fromLatin1(name)), std::nullopt) << name;
}

TEST(SyncLogic, PullPlanComparesDatesStrictlyAndKeepsDuplicates)
{
    const QDateTime t = utc("2026-12-13T16:00:00Z");
    const QMap<QString, QDateTime> local{{"chat.json", t}, {"memory.json", t}, {"rules.json", t}, {"usage.json", t}};
    const QList<SyncManifestEntry> manifest{
        entry("usage.json", t.addSecs(1)),  // newer: pulled
        entry("memory.json", t),            // equal: kept
        entry("rules.json", t.addSecs(-1)), // older: kept
        entry("chat.json"),                 // no date, exists: kept
        entry("sessions.json"),             // missing locally: pulled even without a date
        entry("cloudsync.json"),            // not syncable
        entry("../x.json"),
        entry("usage.json", t.addSecs(5)), // listed twice: pulled twice
    };
    // The result is ordered by name, not by manifest position: usage.json comes first in the
    // manifest but last here.
    EXPECT_EQ(SyncLogic::planPull(manifest, local), (QStringList{"sessions.json", "usage.json", "usage.json"}));
    EXPECT_TRUE(SyncLogic::planPull({}, local).isEmpty());
}

TEST(SyncLogic, PushPlanSendsNewAndStrictlyChangedFiles)
{
    const QDateTime t = utc("2026-12-13T16:00:00Z");
    const QMap<QString, QDateTime> local{{"usage.json", t}, {"chat.json", t.addMSecs(1)}, {"memory.json", t}};
    // rules.json was pushed once but is gone locally, and it must not appear in the plan. One
    // millisecond is enough to count chat.json as changed, while the equal date of memory.json is
    // not.
    const QMap<QString, QDateTime> pushed{{"chat.json", t}, {"memory.json", t}, {"rules.json", t}};
    EXPECT_EQ(SyncLogic::planPush(local, pushed), (QStringList{"chat.json", "usage.json"}));
}

TEST(SyncLogic, DueRuleCountsAtLeastOneMinute)
{
    const QDateTime last = utc("2026-12-13T16:00:00Z");
    EXPECT_TRUE(SyncLogic::syncDue(std::nullopt, last, 30));
    // Intervals of 0 and -5 are raised to one minute, so 59 seconds is too early and 60 is due.
    // With 30 minutes the boundary is 1800 seconds: 1799 is not due, 1800 is.
    EXPECT_FALSE(SyncLogic::syncDue(last, last.addSecs(59), 0));
    EXPECT_TRUE(SyncLogic::syncDue(last, last.addSecs(60), 0));
    EXPECT_TRUE(SyncLogic::syncDue(last, last.addSecs(60), -5));
    EXPECT_FALSE(SyncLogic::syncDue(last, last.addSecs(30 * 60 - 1), 30));
    EXPECT_TRUE(SyncLogic::syncDue(last, last.addSecs(30 * 60), 30));
}

TEST(SyncAddresses, BaseAndBlobAddresses)
{
    EXPECT_EQ(SyncService::backendBase("https://cloud.example/v1/"), "https://cloud.example/v1");
    // Just one trailing slash is removed, so a doubled slash leaves one behind.
    EXPECT_EQ(SyncService::backendBase("https://cloud.example/v1//"), "https://cloud.example/v1/");
    EXPECT_EQ(SyncService::backendBase("http://127.0.0.1:8080/v1"), "http://127.0.0.1:8080/v1");
    EXPECT_EQ(SyncService::blobURL("https://cloud.example/v1", "manifest").toString(),
              "https://cloud.example/v1/sync/manifest");
    EXPECT_EQ(SyncService::blobURL("https://cloud.example/v1/", "chat.json").toString(),
              "https://cloud.example/v1/sync/chat.json");
    // A segment is escaped, never read as more path.
    EXPECT_EQ(SyncService::blobURL("https://cloud.example", "a/../b c").path(QUrl::FullyEncoded),
              "/sync/a%2F..%2Fb%20c");
    // The fraction .700 is dropped, not rounded up, and the colons of the time become dashes.
    EXPECT_EQ(SyncService::backupName("memory.json", utc("2026-12-13T16:07:22.700Z")),
              "memory.sync-backup-2026-12-13T16-07-22Z.json");

    struct Case
    {
        const char* configured;
        const char* description;
    };
    const Case cases[] = {
        {"ftp://cloud.example/v1", "Cloud sync not configured: bad backend URL: ftp://cloud.example/v1"},
        {"https:///v1/", "Cloud sync not configured: bad backend URL: https:///v1/"},
        {"not a url", "Cloud sync not configured: bad backend URL: not a url"},
        {"", "Cloud sync not configured: bad backend URL: "},
        // The key would travel in the clear.
        {"http://cloud.example/v1", "Cloud sync not configured: backend URL must use https: http://cloud.example/v1"},
    };
    for (const Case& c : cases) {
        try {
            SyncService::backendBase(QString::fromLatin1(c.configured));
            ADD_FAILURE() << "accepted " << c.configured;
        } catch (const SyncError& e) {
            EXPECT_EQ(e.kind(), SyncError::Kind::notConfigured);
            EXPECT_EQ(e.description(), QString::fromLatin1(c.description));
        }
    }
}

TEST(SyncErrors, Descriptions)
{
    EXPECT_EQ(SyncError::unauthorized().description(), "Cloud access key rejected by the sync backend (401)");
    const QString body = QString(250, QLatin1Char('x'));
    const SyncError http = SyncError::http(503, body);
    // The description cuts the 250-character body to 200 and adds an ellipsis, while detail()
    // keeps all of it.
    EXPECT_EQ(http.description(), "Sync backend error 503: " + QString(200, QLatin1Char('x')) + "…");
    EXPECT_EQ(http.detail(), body);
    EXPECT_EQ(SyncError::http(500, {}).description(), "Sync backend error 500: ");
}

} // namespace
