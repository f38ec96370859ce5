/*
 * Checks how PeriodSummaryStore lists, looks up and saves day and week summaries, and when a
 * weekly rollup falls due. The summaries() list and the file keep adding order, while list() and
 * unsummarizedDailies() sort by start date. The rollup depends on how many days no week has taken
 * up yet, so adding a week can switch it off. Persistence tests reread the JSON or open a second
 * store on the same directory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Fixtures.h"
#include "memory/PeriodSummaryStore.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

using Fixtures::utc;

namespace {

const QString kFile = QStringLiteral("summaries.json");

// Highlights, intent and observation ids are filled so that a reload has real list contents to
// preserve. Only the daily ids are empty by default, as for a day.
PeriodSummary summary(PeriodType type, const QString& text, const QDateTime& start, const QDateTime& end,
                      const QList<QUuid>& dailies = {})
{
    PeriodSummary s;
    s.id = Uuids::make();
    s.periodType = type;
    s.startDate = start;
    s.endDate = end;
    s.summary = text;
    s.chronologicalHighlights = {text + QStringLiteral(" began")};
    s.unresolvedIntent = {QStringLiteral("finish the essay")};
    s.sourceObservationIDs = {Uuids::make()};
    s.sourceDailySummaryIDs = dailies;
    s.createdAt = end;
    return s;
}

// Running from 08:00 to 23:00 keeps neighbouring days from overlapping, and a higher day number
// always starts later.
PeriodSummary day(const QString& text, int dayOfMarch)
{
    return summary(PeriodType::day, text, utc(2025, 3, dayOfMarch, 8), utc(2025, 3, dayOfMarch, 23));
}

QStringList texts(const QList<PeriodSummary>& list)
{
    QStringList out;
    for (const PeriodSummary& s : list)
        out.append(s.summary);
    return out;
}

TEST(PeriodSummaryStore, ListFiltersByTypeAndOverlapWithClosedBounds)
{
    // The records are placed around the range from 5 March 00:00 to 6 March 00:00: two touch a
    // bound exactly and two miss it by one second.
    PeriodSummaryStore store;
    // Added out of date order on purpose.
    store.add(summary(PeriodType::day, "ends at from", utc(2025, 3, 4, 8), utc(2025, 3, 5, 0)));
    // This week neither starts nor ends inside the range but surrounds it, so it is found only if
    // the filter tests overlap and not containment.
    store.add(summary(PeriodType::week, "spans all", utc(2025, 3, 1), utc(2025, 3, 9)));
    store.add(summary(PeriodType::day, "starts at to", utc(2025, 3, 6, 0), utc(2025, 3, 6, 22)));
    store.add(summary(PeriodType::day, "a second early", utc(2025, 3, 3, 8), utc(2025, 3, 4, 23, 59, 59)));
    store.add(summary(PeriodType::day, "a second late", utc(2025, 3, 6, 0, 0, 1), utc(2025, 3, 6, 22)));

    struct Case
    {
        const char* what;
        // An unset type or bound puts no limit on that condition.
        std::optional<PeriodType> type;
        std::optional<QDateTime> from;
        std::optional<QDateTime> to;
        QStringList expected;
    };
    // Results follow start dates, earliest first. A summary matches if it ends at or after "from"
    // and starts at or before "to": with only "from" at 6 March 22:00, the two days ending at that
    // second are included.
    const Case cases[] = {
        {"no filter",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"spans all", "a second early", "ends at from", "starts at to", "a second late"}},
        {"closed interval",
         std::nullopt,
         utc(2025, 3, 5),
         utc(2025, 3, 6),
         {"spans all", "ends at from", "starts at to"}},
        {"days only", PeriodType::day, utc(2025, 3, 5), utc(2025, 3, 6), {"ends at from", "starts at to"}},
        {"weeks only", PeriodType::week, std::nullopt, std::nullopt, {"spans all"}},
        {"from only", std::nullopt, utc(2025, 3, 6, 22), std::nullopt, {"spans all", "starts at to", "a second late"}},
        {"to only", std::nullopt, std::nullopt, utc(2025, 3, 3, 8), {"spans all", "a second early"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(store.list(c.type, c.from, c.to)), c.expected) << c.what;
}

TEST(PeriodSummaryStore, WeeklyRollupIsDueAtSevenUnsummarisedDays)
{
    PeriodSummaryStore store;
    QList<PeriodSummary> days;
    // Added newest first so the oldest-first order of the answer is the store's doing.
    for (int d = 16; d >= 8; --d)
        days.prepend(store.add(day(QStringLiteral("day %1").arg(d), d)));
    // Days 8 to 16 make nine, all unsummarised because no week exists yet.
    EXPECT_EQ(store.unsummarizedDailies().size(), 9);
    EXPECT_EQ(store.unsummarizedDailies().first().summary, QStringLiteral("day 8"));

    // A separate store tests the threshold itself: six days aren't enough, the seventh makes the
    // rollup due.
    PeriodSummaryStore six;
    for (int d = 1; d <= 6; ++d)
        six.add(day(QStringLiteral("day %1").arg(d), d));
    EXPECT_FALSE(six.needsWeeklyRollup());
    six.add(day(QStringLiteral("day 7"), 7));
    EXPECT_TRUE(six.needsWeeklyRollup());

    // A week of the first seven plus an id that is no stored day.
    const QList<PeriodSummary> firstSeven = store.unsummarizedDailies().mid(0, 7);
    // The unknown id comes first and must be ignored, without stopping the real ids after it from
    // counting.
    QList<QUuid> ids{Uuids::make()};
    for (const PeriodSummary& s : firstSeven)
        ids.append(s.id);
    EXPECT_TRUE(store.needsWeeklyRollup());
    const PeriodSummary week = store.add(summary(PeriodType::week, QStringLiteral("week"), firstSeven.first().startDate,
                                                 firstSeven.last().endDate, ids));
    // Nine days less the seven in the week leaves two, which is below seven, so the rollup is no
    // longer due.
    EXPECT_EQ(texts(store.unsummarizedDailies()), (QStringList{"day 15", "day 16"}));
    EXPECT_FALSE(store.needsWeeklyRollup());
    EXPECT_EQ(store.latestWeekly(), week);
    EXPECT_EQ(store.latestDaily()->summary, QStringLiteral("day 16"));
}

TEST(PeriodSummaryStore, EqualStartsAndRepeatedIdsKeepAddingOrder)
{
    PeriodSummaryStore store;
    // On an empty store the lookups return an empty optional, so callers must test the result
    // before using it.
    EXPECT_FALSE(store.latestDaily());
    EXPECT_FALSE(store.latestWeekly());
    EXPECT_FALSE(store.withID(Uuids::make()));

    const PeriodSummary first = store.add(day(QStringLiteral("first"), 5));
    PeriodSummary second = day(QStringLiteral("second"), 5);
    store.add(second);
    store.add(day(QStringLiteral("earlier"), 4));
    // Both days start at 08:00 on 5 March, and the one added first wins. Sorting and taking the
    // last element would give "second" instead.
    EXPECT_EQ(store.latestDaily(), first);
    // The sort is stable: "earlier" moves to the front while the tied pair keeps its adding order.
    EXPECT_EQ(texts(store.list()), (QStringList{"earlier", "first", "second"}));
    EXPECT_EQ(texts(store.unsummarizedDailies()), (QStringList{"earlier", "first", "second"}));

    PeriodSummary copy = first;
    copy.summary = QStringLiteral("same id");
    // Adding a known id appends another record and doesn't replace the old one, so the count
    // becomes 4 and withID returns the earliest match.
    store.add(copy);
    EXPECT_EQ(store.summaries().size(), 4);
    EXPECT_EQ(store.withID(first.id), first);
}

TEST(PeriodSummaryStore, PersistsEveryFieldInAddingOrder)
{
    TempDir dir;
    QList<PeriodSummary> added;
    {
        PeriodSummaryStore store(dir.path());
        // The later day goes in first so that adding order differs from date order; sorting on
        // save or load would fail the comparison below.
        added.append(store.add(day(QStringLiteral("later day"), 6)));
        added.append(store.add(day(QStringLiteral("earlier day"), 5)));
        added.append(store.add(summary(PeriodType::week, QStringLiteral("week"), utc(2025, 3, 1), utc(2025, 3, 7),
                                       {added.at(0).id, added.at(1).id})));
    }
    const QJsonArray array = QJsonDocument::fromJson(dir.read(kFile)).array();
    // ASSERT ends the test if the size is wrong, as the checks below index into the array.
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array.at(2).toObject().value("periodType").toString(), QStringLiteral("week"));
    // The keys come back sorted. This day has no daily ids, yet sourceDailySummaryIDs is present,
    // so empty lists are written too.
    EXPECT_EQ(array.at(0).toObject().keys(), (QStringList{"chronologicalHighlights", "createdAt", "endDate", "id",
                                                          "periodType", "sourceDailySummaryIDs", "sourceObservationIDs",
                                                          "startDate", "summary", "unresolvedIntent"}));

    PeriodSummaryStore reloaded(dir.path());
    EXPECT_EQ(reloaded.summaries(), added);
    reloaded.deleteAll();
    EXPECT_TRUE(reloaded.summaries().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(kFile)).array(), QJsonArray());
}

TEST(PeriodSummaryStore, UnknownPeriodTypeMakesTheFileUnreadable)
{
    TempDir dir;
    {
        PeriodSummaryStore store(dir.path());
        store.add(day(QStringLiteral("fine"), 5));
        store.add(day(QStringLiteral("bad"), 6));
    }
    QJsonArray array = QJsonDocument::fromJson(dir.read(kFile)).array();
    QJsonObject bad = array.at(1).toObject();
    // The file is changed directly because PeriodType values can't express an unknown name such as
    // this one.
    bad.insert("periodType", "month");
    array.replace(1, bad);
    dir.write(kFile, QJsonDocument(array).toJson());

    LogCapture log;
    PeriodSummaryStore store(dir.path());
    // One unreadable record discards the whole load, including the valid "fine" day.
    EXPECT_TRUE(store.summaries().isEmpty());
    // The unreadable content isn't simply dropped: one ".corrupt-" entry appears beside it.
    EXPECT_EQ(dir.entries().filter(QStringLiteral("summaries.json.corrupt-")).size(), 1);
}

TEST(PeriodSummaryStore, FailedSaveIsLoggedAndStateStaysInMemory)
{
    TempDir dir;
    // With a directory in the file's place, the save can't succeed.
    QDir(dir.path()).mkpath(kFile);
    LogCapture log;
    PeriodSummaryStore store(dir.path());
    store.add(day(QStringLiteral("kept"), 5));
    // Pending saves must finish before the log is counted.
    JSONFileStore::waitForAllSaves();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("daror: failed to persist summaries: ")));
    // The summary stays in memory although it never reached the disk.
    EXPECT_EQ(store.summaries().size(), 1);
}

} // namespace
