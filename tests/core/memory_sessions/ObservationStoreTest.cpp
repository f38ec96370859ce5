/*
 * Checks how ObservationStore searches, orders, saves, archives and prunes observations. The
 * search tests share five in-memory records, while the persistence tests work in a TempDir and
 * either parse the JSON file or open a second store on the same directory to see what reached the
 * disk. Results are mostly reduced to their summary texts, so one comparison covers both
 * membership and order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Fixtures.h"
#include "memory/ObservationStore.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

using Fixtures::utc;

namespace {

const QString kFile = QStringLiteral("observations.json");

// Every call makes a new id, so two calls never give records that share one. Setting recordedAt 30
// seconds after occurredAt keeps the two dates distinguishable, which the pruning test depends on.
DatedObservation observation(const QString& summary, const QDateTime& occurredAt, const QStringList& tags = {},
                             const QStringList& facts = {})
{
    DatedObservation o;
    o.id = Uuids::make();
    o.occurredAt = occurredAt;
    o.recordedAt = occurredAt.addSecs(30);
    o.summary = summary;
    o.observedFacts = facts;
    o.source = ObservationSource::systemObserved;
    o.tags = tags;
    return o;
}

QStringList summaries(const QList<DatedObservation>& list)
{
    QStringList out;
    for (const DatedObservation& o : list)
        out.append(o.summary);
    return out;
}

// The text is lower-cased, its ends are trimmed and each run of whitespace, tabs and newlines
// included, becomes one space. Without this, a query could miss a phrase over a line break or a
// capital letter.
TEST(DatedObservation, SearchableTextJoinsTheTextFieldsAndNormalisesThem)
{
    DatedObservation o = observation(QStringLiteral("  Went to the GYM"), utc(2025, 3, 5),
                                     {QStringLiteral("Health"), QStringLiteral("Morning Routine")},
                                     {QStringLiteral("Left at 7"), QStringLiteral("back\nby 9")});
    o.inference = QStringLiteral("Keeps\tthe habit");
    // The path is set to show that it stays out of the searchable text: "health.gym" is missing
    // from the expected string.
    o.relatedReferencePaths = {QStringLiteral("health.gym")};
    EXPECT_EQ(o.searchableText(),
              QStringLiteral("went to the gym left at 7 back by 9 keeps the habit health morning routine"));
    // Uncertainty takes the same place between facts and tags that inference had, and the unset
    // inference leaves no extra space behind.
    o.uncertainty = QStringLiteral("Maybe");
    o.inference.reset();
    EXPECT_EQ(o.searchableText(), QStringLiteral("went to the gym left at 7 back by 9 maybe health morning routine"));

    const std::pair<ObservationSource, const char*> labels[] = {
        {ObservationSource::explicitUser, "You said"},
        {ObservationSource::systemObserved, "Observed"},
        {ObservationSource::librarianSynthesis, "Librarian"},
        {ObservationSource::intervention, "Check-in"},
        {ObservationSource::migrated, "Imported"},
    };
    for (const auto& [source, label] : labels)
        EXPECT_EQ(displayName(source), QLatin1String(label));
}

class ObservationSearch : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so deletions in one test don't affect
    // the next. Two records share 11:00 on 5 March to expose tie order, one tag has a leading
    // space to expose trimming, and "brunch" contains "run" to expose substring matching.
    void SetUp() override
    {
        store.add(observation("Went running", utc(2025, 3, 3, 7), {"Health"}));
        store.add(observation("Late brunch with Sam", utc(2025, 3, 5, 11), {"focus", "social"}));
        store.add(observation("Planned a gym visit", utc(2025, 3, 5, 11), {"Focus"}));
        store.add(observation("Deep work block", utc(2025, 3, 4, 9), {" focus"}, {"Two hours in the editor"}));
        store.add(observation("Skipped the gym", utc(2025, 3, 6, 18), {"visit"}));
    }
    ObservationStore store;
};

TEST_F(ObservationSearch, MatchesTermsDatesAndTagsLatestFirst)
{
    struct Case
    {
        // Printed when a case fails, since all cases share one assertion.
        const char* what;
        // Split at whitespace, and every term must occur somewhere in the record. "Gym  Visit"
        // finds "Skipped the gym" because "visit" is one of its tags. A blank query filters
        // nothing.
        std::optional<QString> query;
        // Both bounds compare with occurredAt and are inclusive; an unset bound leaves that side
        // open.
        std::optional<QDateTime> from;
        std::optional<QDateTime> to;
        // One matching tag is enough, unlike query terms. Whole tags are compared without regard
        // to case but with their spaces, so "FOCUS" misses the record tagged " focus".
        QStringList tags;
        // Values below 1 act as 1, so neither 0 nor -4 means "none" or "unlimited". The cut is
        // made after sorting and keeps the latest matches.
        int limit;
        QStringList expected;
    };
    // Runs from 6 March back to 3 March. The two records of 5 March 11:00 keep their adding order,
    // so merely reversing an earliest-first list would swap them and fail.
    const QStringList all{"Skipped the gym", "Late brunch with Sam", "Planned a gym visit", "Deep work block",
                          "Went running"};
    // In the last case the upper bound is midnight at the start of 6 March, so "Skipped the gym"
    // at 18:00 is outside it, and its tag doesn't match either.
    const Case cases[] = {
        {"no conditions", std::nullopt, std::nullopt, std::nullopt, {}, 50, all},
        {"blank query", QStringLiteral(" \n\t "), std::nullopt, std::nullopt, {}, 50, all},
        {"substring of words",
         QStringLiteral("run"),
         std::nullopt,
         std::nullopt,
         {},
         50,
         {"Late brunch with Sam", "Went running"}},
        {"every term, any field",
         QStringLiteral("Gym  Visit"),
         std::nullopt,
         std::nullopt,
         {},
         50,
         {"Skipped the gym", "Planned a gym visit"}},
        {"terms across fields",
         QStringLiteral("EDITOR deep focus"),
         std::nullopt,
         std::nullopt,
         {},
         50,
         {"Deep work block"}},
        {"tag ignores case",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"FOCUS"},
         50,
         {"Late brunch with Sam", "Planned a gym visit"}},
        {"tag is not trimmed", std::nullopt, std::nullopt, std::nullopt, {" Focus"}, 50, {"Deep work block"}},
        {"any wanted tag",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"health", "visit"},
         50,
         {"Skipped the gym", "Went running"}},
        {"bounds are inclusive",
         std::nullopt,
         utc(2025, 3, 4, 9),
         utc(2025, 3, 5, 11),
         {},
         50,
         {"Late brunch with Sam", "Planned a gym visit", "Deep work block"}},
        {"bounds exclude a second off",
         std::nullopt,
         utc(2025, 3, 4, 9, 0, 1),
         utc(2025, 3, 5, 10, 59, 59),
         {},
         50,
         {}},
        {"limit 0 still gives one", std::nullopt, std::nullopt, std::nullopt, {}, 0, {"Skipped the gym"}},
        {"negative limit gives one", std::nullopt, std::nullopt, std::nullopt, {}, -4, {"Skipped the gym"}},
        {"limit above matches",
         QStringLiteral("gym"),
         std::nullopt,
         std::nullopt,
         {},
         3,
         {"Skipped the gym", "Planned a gym visit"}},
        {"limit cuts the latest",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {},
         3,
         {"Skipped the gym", "Late brunch with Sam", "Planned a gym visit"}},
        {"all conditions",
         QStringLiteral("gym"),
         utc(2025, 3, 5),
         utc(2025, 3, 6),
         {"focus"},
         5,
         {"Planned a gym visit"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summaries(store.search(c.query, c.from, c.to, c.tags, c.limit)), c.expected) << c.what;
}

TEST_F(ObservationSearch, RangeAndIdLookupsAreEarliestFirstInStoredOrderOnTies)
{
    // Both bounds fall exactly on stored times and are included. The order is the opposite of
    // search, yet ties still keep adding order.
    EXPECT_EQ(summaries(store.observations(utc(2025, 3, 4, 9), utc(2025, 3, 5, 11))),
              (QStringList{"Deep work block", "Late brunch with Sam", "Planned a gym visit"}));
    EXPECT_EQ(store.observations(std::nullopt, std::nullopt).size(), 5);

    const QList<DatedObservation> stored = store.observations();
    // The ids come in a different order from the dates, one is repeated and one is unknown. The
    // answer is sorted by time, holds the repeated record once and skips the unknown id.
    const QList<QUuid> ids{stored.at(2).id, stored.at(4).id, stored.at(1).id, stored.at(2).id, Uuids::make()};
    EXPECT_EQ(summaries(store.withIDs(ids)),
              (QStringList{"Late brunch with Sam", "Planned a gym visit", "Skipped the gym"}));
}

TEST_F(ObservationSearch, SearchFollowsDeletionsAndAdditions)
{
    // This list is a copy, so its indexes keep naming the same records after the store deletes
    // some.
    const QList<DatedObservation> stored = store.observations();
    store.deleteID(stored.at(1).id); // Late brunch
    // Before the deletion "run" also matched "brunch", so a search over stale text would return
    // two records.
    EXPECT_EQ(summaries(store.search(QStringLiteral("run"), {}, {}, {}, 10)), QStringList{"Went running"});
    // The result counts the records removed, not the ids passed: one known id plus one unknown
    // gives 1.
    EXPECT_EQ(store.deleteIDs({stored.at(0).id, Uuids::make()}), 1);
    EXPECT_EQ(summaries(store.search(std::nullopt, {}, {}, {"focus"}, 10)), QStringList{"Planned a gym visit"});
    store.add(observation("Brunch again at the Café", utc(2025, 3, 7), {"Focus"}));
    // Case is ignored for accented letters too, and "run" is again found inside "Brunch".
    EXPECT_EQ(summaries(store.search(QStringLiteral("CAFÉ run"), {}, {}, {"focus"}, 10)),
              QStringList{"Brunch again at the Café"});
    store.deleteAll();
    EXPECT_TRUE(store.search(std::nullopt, {}, {}, {}, 10).isEmpty());
    EXPECT_EQ(store.count(), 0);
}

TEST(ObservationStore, AddBuildsAFreshRecordAndPersistsIt)
{
    TempDir dir;
    DatedObservation added;
    {
        // This store lives only in the inner scope, so the later checks depend on the file and not
        // on its memory.
        ObservationStore store(dir.path());
        const QUuid memoryID = Uuids::make();
        // add returns the stored record with its new id, which makes it usable as the expected
        // value after reloading.
        added = store.add(QStringLiteral("Said the exam is Friday"), {QStringLiteral("exam Friday")}, std::nullopt,
                          QStringLiteral("which Friday"), ObservationSource::explicitUser, {QStringLiteral("School")},
                          {memoryID}, {QStringLiteral("school.exams")}, utc(2025, 3, 5, 9), utc(2025, 3, 5, 9, 1));
        EXPECT_FALSE(added.id.isNull());
        EXPECT_FALSE(added.archivedIntoPeriodID);
        EXPECT_EQ(added.relatedMemoryIDs, QList<QUuid>{memoryID});
    }
    const QJsonObject stored = QJsonDocument::fromJson(dir.read(kFile)).array().at(0).toObject();
    // QJsonObject returns its keys sorted, hence the alphabetical list. The unset inference and
    // archivedIntoPeriodID have no key at all instead of a null value.
    EXPECT_EQ(stored.keys(), (QStringList{"id", "observedFacts", "occurredAt", "recordedAt", "relatedMemoryIDs",
                                          "relatedReferencePaths", "source", "summary", "tags", "uncertainty"}));
    EXPECT_EQ(stored.value("source").toString(), QStringLiteral("explicitUser"));
    ObservationStore reloaded(dir.path());
    // Whole records are compared, so a field lost or altered on the way through JSON fails here.
    EXPECT_EQ(reloaded.observations(), QList<DatedObservation>{added});
    // The reloaded store searches its loaded records.
    EXPECT_EQ(reloaded.search(QStringLiteral("which"), {}, {}, {QStringLiteral("school")}, 1).size(), 1);
}

TEST(ObservationStore, DeletionsWriteOnlyWhenSomethingWent)
{
    TempDir dir;
    ObservationStore store(dir.path());
    // One object is added twice, giving two records with the same id. The store accepts this, so
    // its id operations must handle more than one match.
    DatedObservation twin = observation(QStringLiteral("twin"), utc(2025, 3, 5));
    store.add(twin);
    store.add(twin);
    const DatedObservation other = store.add(observation(QStringLiteral("other"), utc(2025, 3, 6)));

    // The marker replaces only the file; the store still holds three records in memory. Any save
    // by the calls below would overwrite the marker.
    Fixtures::plantMarker(dir, kFile);
    EXPECT_EQ(store.deleteIDs({}), 0);
    EXPECT_EQ(store.deleteIDs({Uuids::make()}), 0);
    store.deleteID(Uuids::make());
    store.markArchived({Uuids::make()}, Uuids::make());
    // By 2030 all three records are far beyond 30 days, so only the missing archive mark keeps
    // them.
    EXPECT_EQ(store.pruneArchived(30, utc(2030, 1, 1)), 0); // nothing archived
    EXPECT_TRUE(Fixtures::untouchedSinceMarker(dir, kFile));

    store.deleteID(twin.id); // both copies
    EXPECT_EQ(store.observations(), QList<DatedObservation>{other});
    // A second store reads the file, showing that the deletion saved the whole remaining list over
    // the marker.
    EXPECT_EQ(ObservationStore(dir.path()).observations(), QList<DatedObservation>{other});

    // The marker is planted again because the previous deletion overwrote it.
    Fixtures::plantMarker(dir, kFile);
    store.deleteAll();
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(kFile)).array(), QJsonArray());
    // The marker also parses as an empty array, so the check above would pass without a save.
    // Comparing the raw bytes proves that deleteAll wrote.
    EXPECT_FALSE(Fixtures::untouchedSinceMarker(dir, kFile));
}

TEST(ObservationStore, OnlyArchivedObservationsOlderThanTheCutoffArePruned)
{
    TempDir dir;
    const QDateTime now = utc(2025, 4, 10, 12);
    const QUuid period = Uuids::make();
    const QUuid laterPeriod = Uuids::make();
    ObservationStore store(dir.path());
    // The cutoff is 10 April 12:00 minus 30 days, which is 11 March 12:00. A record exactly on it
    // is kept.
    const auto exactly = store.add(observation(QStringLiteral("exactly 30 days"), now.addDays(-30)));
    // It occurred at 11:59:59 but was recorded at 12:00:29, after the cutoff. Its removal
    // therefore shows that age is measured from occurredAt.
    const auto older = store.add(observation(QStringLiteral("a second older"), now.addDays(-30).addSecs(-1)));
    // At 400 days this is the oldest record, but age alone never removes an observation that isn't
    // archived.
    const auto ancient = store.add(observation(QStringLiteral("never archived"), now.addDays(-400)));

    store.markArchived({exactly.id, older.id}, period);
    // A second call replaces the period id, so a record points to one period at a time.
    store.markArchived({older.id}, laterPeriod); // re-pointed
    ObservationStore reloaded(dir.path());
    EXPECT_EQ(reloaded.observations().at(0).archivedIntoPeriodID, period);
    EXPECT_EQ(reloaded.observations().at(1).archivedIntoPeriodID, laterPeriod);
    EXPECT_FALSE(reloaded.observations().at(2).archivedIntoPeriodID);

    // One removal is expected only if the retention constant is 30 days, as the dates above
    // assume.
    EXPECT_EQ(store.pruneArchived(ObservationStore::archivedRetentionDays, now), 1);
    EXPECT_EQ(summaries(store.observations()), (QStringList{"exactly 30 days", "never archived"}));
    EXPECT_EQ(summaries(ObservationStore(dir.path()).observations()), summaries(store.observations()));
    // The pruned record must also be gone from search, not just from the list.
    EXPECT_EQ(store.search(QStringLiteral("older"), {}, {}, {}, 5).size(), 0);
    (void)ancient;
}

TEST(ObservationStore, UnknownSourceMakesTheFileUnreadable)
{
    TempDir dir;
    {
        ObservationStore store(dir.path());
        store.add(observation(QStringLiteral("fine"), utc(2025, 3, 5)));
        store.add(observation(QStringLiteral("bad"), utc(2025, 3, 6)));
    }
    // The saved file is edited as plain JSON because the store's own interface takes only valid
    // enum values.
    QJsonArray array = QJsonDocument::fromJson(dir.read(kFile)).array();
    QJsonObject bad = array.at(1).toObject();
    // "Observed" is the label displayName gives, not a source name the loader accepts. Stored
    // names look like "explicitUser".
    bad.insert("source", "Observed");
    array.replace(1, bad);
    dir.write(kFile, QJsonDocument(array).toJson());

    LogCapture log;
    ObservationStore store(dir.path());
    // One bad record rejects the whole file, so the valid "fine" record isn't loaded either.
    EXPECT_EQ(store.count(), 0);
    // The rejected file leaves exactly one entry with a ".corrupt-" name in the directory.
    EXPECT_EQ(dir.entries().filter(QStringLiteral("observations.json.corrupt-")).size(), 1);
}

TEST(ObservationStore, FailedSaveIsLoggedAndStateStaysInMemory)
{
    TempDir dir;
    // A directory with the file's name makes the save fail. It must exist before the store's first
    // write.
    QDir(dir.path()).mkpath(kFile);
    LogCapture log;
    ObservationStore store(dir.path());
    store.add(observation(QStringLiteral("kept"), utc(2025, 3, 5)));
    // The log is read only after pending saves have finished, otherwise the failure might not be
    // there yet.
    JSONFileStore::waitForAllSaves();
    // ASSERT stops the test here, since first() on an empty list would be invalid.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("daror: failed to persist observations: ")));
    // A failed save doesn't roll back the add: the record can still be found.
    EXPECT_EQ(summaries(store.search(std::nullopt, {}, {}, {}, 5)), QStringList{"kept"});
}

} // namespace
