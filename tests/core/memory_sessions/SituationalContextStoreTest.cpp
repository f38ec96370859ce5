/*
 * Exercises a store of temporary contexts, from adding one through saving and reloading it to its
 * expiry. The tests pass in fixed UTC times, so each boundary can be hit to the second. Most open
 * the store on a temporary directory, change it, then compare the JSON file or a second store
 * opened on the same directory with what the first one returned. That second store matters because
 * it can know only what reached the disk. The rest look at the rules for active and suppressing
 * contexts, at when a write happens, and at a save that fails.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

#include "Fixtures.h"
#include "memory/SituationalContextStore.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

using Fixtures::utc;

namespace {

const QString kFile = QStringLiteral("context.json");

// Builds a context with a chosen end and a confidence, which the add overload taking text and
// minutes leaves unset. The creation time stays at 08:00 on 5 March 2025 whatever end is given.
TemporaryContext context(const QString& text, const QDateTime& expiresAt, bool suppresses)
{
    TemporaryContext c;
    c.id = Uuids::make();
    c.text = text;
    c.source = QStringLiteral("librarian");
    c.createdAt = utc(2025, 3, 5, 8);
    c.expiresAt = expiresAt;
    c.suppressesInterventions = suppresses;
    c.confidence = 0.75;
    return c;
}

TEST(SituationalContextStore, AddBuildsAnExplicitUserContextAndPersistsIt)
{
    TempDir dir;
    const QDateTime now = utc(2025, 3, 5, 13);
    TemporaryContext added;
    {
        SituationalContextStore store(dir.path(), now);
        // The duration is in minutes and counts from the time passed in: 13:00 plus 120 minutes
        // gives the 15:00 expected below.
        added = store.add(QStringLiteral("In a lecture until three"), 120, QStringLiteral("Zoom"), true, now);
        EXPECT_EQ(added.source, QStringLiteral("explicit_user"));
        EXPECT_EQ(added.createdAt, now);
        EXPECT_EQ(added.expiresAt, utc(2025, 3, 5, 15));
        EXPECT_EQ(added.relatedApplication, QStringLiteral("Zoom"));
        EXPECT_FALSE(added.confidence);
    }
    const QJsonObject stored = QJsonDocument::fromJson(dir.read(kFile)).array().at(0).toObject();
    // QJsonObject returns its keys sorted, so the list can be compared as it stands. There is no
    // confidence key, because an unset optional is left out of the file.
    EXPECT_EQ(stored.keys(), (QStringList{"createdAt", "expiresAt", "id", "relatedApplication", "source",
                                          "suppressesInterventions", "text"}));
    SituationalContextStore reloaded(dir.path(), now);
    EXPECT_EQ(reloaded.contexts(), QList<TemporaryContext>{added});
}

TEST(SituationalContextStore, AContextEndsAtTheMomentItExpires)
{
    TempDir dir;
    const QDateTime now = utc(2025, 3, 5, 10);
    SituationalContextStore store(dir.path(), now);
    // The end is exclusive: a context whose expiresAt equals now is already over, while one second
    // earlier it is still active. Zero minutes gives that same end, and -5 gives 09:55.
    const TemporaryContext endsNow = store.add(context(QStringLiteral("ends now"), now, true));
    const TemporaryContext zero = store.add(QStringLiteral("zero minutes"), 0, std::nullopt, true, now);
    const TemporaryContext negative = store.add(QStringLiteral("negative"), -5, std::nullopt, true, now);
    EXPECT_EQ(store.contexts().size(), 3); // stored all the same
    EXPECT_FALSE(endsNow.isActive(now));
    EXPECT_TRUE(endsNow.isActive(now.addSecs(-1)));
    EXPECT_TRUE(store.activeContexts(now).isEmpty());
    // All three contexts suppress interventions, so an empty result shows that expired ones have
    // no say.
    EXPECT_FALSE(store.suppressionUntil(now));

    store.pruneExpired(now);
    EXPECT_TRUE(store.contexts().isEmpty());
    // Pruning the last context leaves an empty array on disk, not a missing or stale file.
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(kFile)).array(), QJsonArray());
}

TEST(SituationalContextStore, SuppressionLastsUntilTheLastSuppressingContextEnds)
{
    SituationalContextStore store;
    // This one ends last, at 12:00, but does not suppress, so it must never push the suppression
    // end beyond 11:00.
    const TemporaryContext late = context(QStringLiteral("not suppressing"), utc(2025, 3, 5, 12), false);
    store.add(context(QStringLiteral("until eleven"), utc(2025, 3, 5, 11), true));
    store.add(late);
    store.add(context(QStringLiteral("until ten"), utc(2025, 3, 5, 10), true));

    struct Case
    {
        QDateTime now;
        std::optional<QDateTime> until;
        QStringList active;
    };
    // At 09:00 two suppressing contexts are active and the later end, 11:00, wins although the
    // 10:00 one was added after it. At 11:00 sharp suppression is over while the 12:00 context is
    // still active. Active contexts come back in the order they were added, not by end time.
    const Case cases[] = {
        {utc(2025, 3, 5, 9), utc(2025, 3, 5, 11), {"until eleven", "not suppressing", "until ten"}},
        {utc(2025, 3, 5, 10, 30), utc(2025, 3, 5, 11), {"until eleven", "not suppressing"}},
        {utc(2025, 3, 5, 11), std::nullopt, {"not suppressing"}},
        {utc(2025, 3, 5, 12), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.suppressionUntil(c.now), c.until) << c.now.toString(Qt::ISODate).toStdString();
        QStringList active;
        for (const TemporaryContext& a : store.activeContexts(c.now))
            active.append(a.text);
        EXPECT_EQ(active, c.active) << c.now.toString(Qt::ISODate).toStdString();
    }
}

TEST(SituationalContextStore, ExpiredContextsAreDroppedOnLoadButTheFileWaitsForTheNextChange)
{
    TempDir dir;
    const QDateTime then = utc(2025, 3, 5, 9);
    {
        SituationalContextStore writer(dir.path(), then);
        writer.add(context(QStringLiteral("old"), utc(2025, 3, 5, 10), false));
    }
    // The raw bytes are kept so that a rewrite during loading would show, even though the list in
    // memory has become empty.
    const QByteArray before = dir.read(kFile);

    const QDateTime later = utc(2025, 3, 6, 9);
    SituationalContextStore store(dir.path(), later);
    EXPECT_TRUE(store.contexts().isEmpty());
    EXPECT_EQ(dir.read(kFile), before);

    // The reload compares whole contexts, so the new one has to survive the trip through the file
    // unchanged.
    const TemporaryContext fresh = store.add(QStringLiteral("fresh"), 30, std::nullopt, false, later);
    SituationalContextStore reloaded(dir.path(), later);
    EXPECT_EQ(reloaded.contexts(), QList<TemporaryContext>{fresh});
}

TEST(SituationalContextStore, WritesOnlyWhenTheOperationCallsForIt)
{
    TempDir dir;
    const QDateTime now = utc(2025, 3, 5, 9);
    SituationalContextStore store(dir.path(), now);
    const TemporaryContext kept = store.add(QStringLiteral("kept"), 60, std::nullopt, false, now);

    // The marker tells a rewrite from no write at all, which comparing the contexts could not do,
    // as they stay the same in both steps.
    Fixtures::plantMarker(dir, kFile);
    store.pruneExpired(now); // nothing expired
    EXPECT_TRUE(Fixtures::untouchedSinceMarker(dir, kFile));

    store.remove(Uuids::make()); // unknown id still rewrites
    EXPECT_FALSE(Fixtures::untouchedSinceMarker(dir, kFile));
    // The rewrite replaced the marker with the full list, so the context that was not removed can
    // still be loaded.
    EXPECT_EQ(SituationalContextStore(dir.path(), now).contexts(), QList<TemporaryContext>{kept});

    store.remove(kept.id);
    EXPECT_TRUE(store.contexts().isEmpty());
    store.add(QStringLiteral("again"), 60, std::nullopt, false, now);
    store.clear();
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(kFile)).array(), QJsonArray());
}

TEST(SituationalContextStore, AnAbsurdDurationStillLeavesAReadableFile)
{
    TempDir dir;
    const QDateTime now = utc(2025, 3, 5, 9);
    SituationalContextStore store(dir.path(), now);
    // This many minutes cannot be turned into seconds within 64 bits. The end is held at the last
    // second of year 9999, the latest that a four-digit year can express.
    const auto forever =
        store.add(QStringLiteral("forever"), std::numeric_limits<qint64>::max(), std::nullopt, true, now);
    const auto never = store.add(QStringLiteral("never"), std::numeric_limits<qint64>::min(), std::nullopt, true, now);
    EXPECT_EQ(forever.expiresAt, utc(9999, 12, 31, 23, 59, 59));
    // The smallest duration must land in the past; wrapping round would turn it into a context
    // that is still active.
    EXPECT_FALSE(never.isActive(now));

    // The file reads back (the long-expired one is dropped at load, as any expired context is).
    SituationalContextStore reloaded(dir.path(), now);
    // The one entry is the file under its own name, so loading did not set it aside as
    // undecodable.
    EXPECT_EQ(dir.entries(), QStringList{kFile});
    EXPECT_EQ(reloaded.contexts(), QList<TemporaryContext>{forever});
    EXPECT_EQ(reloaded.suppressionUntil(now), forever.expiresAt);
}

TEST(SituationalContextStore, FailedSaveIsLoggedAndStateStaysInMemory)
{
    TempDir dir;
    // A directory now occupies the file's path, so the save cannot succeed.
    QDir(dir.path()).mkpath(kFile);
    LogCapture log;
    SituationalContextStore store(dir.path(), utc(2025, 3, 5));
    store.add(QStringLiteral("still here"), 10, std::nullopt, false, utc(2025, 3, 5));
    // The log is counted only after pending saves have finished, otherwise the failure might not
    // have been reported yet.
    JSONFileStore::waitForAllSaves();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("daror: failed to persist context: ")));
    EXPECT_EQ(store.contexts().size(), 1);
}

} // namespace
