/*
 * Checks the memory retrieval service against stores the fixture provides: period expansion,
 * period listing, reference search, the daily session, active goals and the active context. Each
 * test fills the stores first, then calls `retrieval` and blocks on the returned task with
 * QCoro::waitFor. Calls expected to fail go through errorOf instead, which turns the thrown error
 * into a value to compare. Results are mostly reduced to lists of texts, so one comparison covers
 * content, order and duplicates together.
 */
#include <gtest/gtest.h>

#include "librarian/MemoryRetrievalError.h"
#include "MemoryFixture.h"
#include "support/QtPrinters.h"

using namespace memoryfixture;

namespace {

// Keeps the list's order and any repeats, so a wrong order or a doubled entry fails the
// comparison.
QStringList summariesOf(const QList<PeriodSummary>& list)
{
    QStringList out;
    for (const PeriodSummary& s : list)
        out.append(s.summary);
    return out;
}

QStringList summariesOf(const QList<DatedObservation>& list)
{
    QStringList out;
    for (const DatedObservation& o : list)
        out.append(o.summary);
    return out;
}

// Awaits inside a coroutine of its own, so the failure is caught where it is thrown.
template <typename T> QCoro::Task<std::optional<MemoryRetrievalError>> failureOf(QCoro::Task<T> task)
{
    // Stays empty when the task finishes normally. An exception of another type is not caught here
    // and leaves through the returned task.
    std::optional<MemoryRetrievalError> failure;
    try {
        co_await task;
    } catch (const MemoryRetrievalError& error) {
        failure = error;
    }
    co_return failure;
}

// Blocks until the task ends and hands back its error. A task that succeeds is recorded as a test
// failure, and noActiveSession is returned only because some value must be. A caller that expects
// exactly that error still fails, through ADD_FAILURE.
template <typename T> MemoryRetrievalError errorOf(QCoro::Task<T> task)
{
    // QCoro tasks can be moved but not copied, so the task is handed on with std::move.
    const std::optional<MemoryRetrievalError> failure = QCoro::waitFor(failureOf(std::move(task)));
    if (!failure) {
        ADD_FAILURE() << "no MemoryRetrievalError thrown";
        return MemoryRetrievalError::noActiveSession();
    }
    return *failure;
}

// The body is empty because the stores and `retrieval` are inherited from MemoryFixture.
// GoogleTest builds a new object for each test, so the members start afresh every time.
class NativeMemoryRetrievalTest : public ::testing::Test, public MemoryFixture
{
};

TEST_F(NativeMemoryRetrievalTest, ExpandingAWeekSkipsAMissingDailyAndWhatOnlyItReached)
{
    const DatedObservation weekOwn = observations.add(observation("week own", utc(5, 1, 9)));
    const DatedObservation mondayObs = observations.add(observation("monday", utc(5, 6, 9)));
    // This observation is in the store, so its absence from the result can only come from the
    // daily summary that should lead to it being missing.
    const DatedObservation goneObs = observations.add(observation("reached only by the missing day", utc(5, 7, 9)));
    const DatedObservation wednesdayObs = observations.add(observation("wednesday", utc(5, 8, 9)));

    PeriodSummary monday = summary(PeriodType::day, utc(5, 6), "mon");
    monday.sourceObservationIDs = {mondayObs.id};
    summaries.add(monday);
    PeriodSummary wed = summary(PeriodType::day, utc(5, 8), "wed2");
    wed.sourceObservationIDs = {wednesdayObs.id};
    summaries.add(wed);
    PeriodSummary week = summary(PeriodType::week, utc(5, 6), "the week");
    // The daily list's order wins over the store's; the middle id names a summary that no longer exists.
    PeriodSummary missing = summary(PeriodType::day, utc(5, 7), "gone");
    // `missing` is never added to the store. The week knows its id, but nothing can lead from that
    // id to goneObs.
    missing.sourceObservationIDs = {goneObs.id};
    // Wednesday comes before Monday here although Monday was stored first, so the expected result
    // is "wed2", "mon", with the middle id dropped.
    week.sourceDailySummaryIDs = {wed.id, missing.id, monday.id};
    // The week's own observation must be merged with those reached through its days: one from the
    // week and one from each of the two surviving days gives three.
    week.sourceObservationIDs = {weekOwn.id};
    summaries.add(week);

    const ExpandedPeriod expanded = QCoro::waitFor(retrieval->expandPeriod(week.id));
    EXPECT_EQ(expanded.summary, week);
    EXPECT_EQ(summariesOf(expanded.dailySummaries), (QStringList{"wed2", "mon"}));
    // Observations come in the observation store's order, each once.
    EXPECT_EQ(summariesOf(expanded.observations), (QStringList{"week own", "monday", "wednesday"}));
}

TEST_F(NativeMemoryRetrievalTest, ExpandingADayGivesItsObservationsInStoreOrderOnce)
{
    // Stored first but later in the day: store order, not date order.
    const DatedObservation first = observations.add(observation("first", utc(5, 7, 11)));
    const DatedObservation second = observations.add(observation("second", utc(5, 7, 9)));
    observations.add(observation("unrelated", utc(5, 7, 10)));
    PeriodSummary day = summary(PeriodType::day, utc(5, 7), "day");
    // Four ids give two results: `second` is listed twice but returned once, the fresh id matches
    // nothing and is skipped, and `first` leads because it was stored first.
    day.sourceObservationIDs = {second.id, first.id, second.id, Uuids::make()};
    summaries.add(day);

    const ExpandedPeriod expanded = QCoro::waitFor(retrieval->expandPeriod(day.id));
    EXPECT_TRUE(expanded.dailySummaries.isEmpty());
    EXPECT_EQ(summariesOf(expanded.observations), (QStringList{"first", "second"}));
}

TEST_F(NativeMemoryRetrievalTest, FailuresCarryTheirDescriptions)
{
    // A fixed id lets the full message be spelled out below. It is written in lower case here,
    // while the description must show it in upper case.
    const QUuid unknown = *Uuids::fromText(QStringLiteral("3fa85f64-5717-4562-b3fc-2c963f66afa6"));
    const MemoryRetrievalError period = errorOf(retrieval->expandPeriod(unknown));
    EXPECT_EQ(period, MemoryRetrievalError::periodNotFound(unknown));
    EXPECT_EQ(period.description(), QStringLiteral("No period summary with id: 3FA85F64-5717-4562-B3FC-2C963F66AFA6"));

    EXPECT_EQ(errorOf(retrieval->readReferenceSection(QStringLiteral("no.such"))).description(),
              QStringLiteral("No reference section at path: no.such"));

    // No session yet, then one that was finalised and not followed by a new one.
    EXPECT_EQ(errorOf(retrieval->getDailySession()).description(), QStringLiteral("No active daily session"));
    // The session starts on 7 May at 09:00 UTC, which gives the day key 2024-05-07.
    sessions.ensureActiveSession(utc(5, 7, 9), QTimeZone::utc());
    EXPECT_EQ(QCoro::waitFor(retrieval->getDailySession()).dayKey, QStringLiteral("2024-05-07"));
    // Finalising must leave no active session behind, so the next call fails just as it did before
    // the first session existed.
    sessions.finalizeActiveSession(std::nullopt, std::nullopt, std::nullopt, utc(5, 7, 23));
    EXPECT_EQ(errorOf(retrieval->getDailySession()), MemoryRetrievalError::noActiveSession());
}

TEST_F(NativeMemoryRetrievalTest, PeriodListingMixesTypesByStartAndHonoursFrom)
{
    // Added in the order 8 May, 29 April, 1 May, so a listing in insertion order would fail the
    // first check.
    summaries.add(summary(PeriodType::day, utc(5, 8), "day 8"));
    summaries.add(summary(PeriodType::week, utc(4, 29), "week of 29"));
    summaries.add(summary(PeriodType::day, utc(5, 1), "day 1"));

    EXPECT_EQ(summariesOf(QCoro::waitFor(retrieval->listPeriodSummaries(std::nullopt, std::nullopt))),
              (QStringList{"week of 29", "day 1", "day 8"}));
    // The week ends 5 May 23:59:59 and day 1 on 1 May: both ended before 6 May.
    EXPECT_EQ(summariesOf(QCoro::waitFor(retrieval->listPeriodSummaries(utc(5, 6), std::nullopt))),
              (QStringList{"day 8"}));
}

TEST_F(NativeMemoryRetrievalTest, ReferenceSearchStopsAtTwenty)
{
    // All 25 items contain the query in both path and title, so a result of 20 shows the cap at
    // work rather than a lack of matches.
    for (int i = 0; i < 25; ++i)
        reference.upsertItem(ReferenceItem{Uuids::make(),
                                           QStringLiteral("academics.exams"),
                                           QStringLiteral("Exam %1").arg(i),
                                           QStringLiteral("room"),
                                           {},
                                           QStringLiteral("test"),
                                           utc(5, 1),
                                           utc(5, 1)});
    EXPECT_EQ(QCoro::waitFor(retrieval->searchReference(QStringLiteral("exam"), std::nullopt)).size(), 20);
}

TEST_F(NativeMemoryRetrievalTest, ActiveGoalsAreActiveGoalAndAspirationNotesInStoreOrder)
{
    note(QStringLiteral("run a marathon"), MemoryCategory::goals);
    note(QStringLiteral("likes tea"), MemoryCategory::preferences);
    note(QStringLiteral("become a teacher"), MemoryCategory::aspirations);
    // The clean-up archives a librarian's note it leaves out.
    memory.addNote(QStringLiteral("old goal"), MemoryCategory::goals, MemoryKind::goal,
                   MemorySource::librarianSynthesis, std::nullopt, false, std::nullopt, utc(5, 2));
    QList<MemoryNote> kept = memory.allNotes(true);
    // The newest note is at the front, so this drops "old goal" from the kept list. If notes were
    // stored in another order, a different one would be archived.
    kept.removeFirst();
    memory.applyCleanup(kept, {}, utc(5, 3));
    // Still four notes: the clean-up archived "old goal" without deleting it, so its absence below
    // tests the filter on archived notes.
    ASSERT_EQ(memory.allNotes(true).size(), 4);

    QStringList texts;
    for (const MemoryNote& n : QCoro::waitFor(retrieval->listActiveGoals()))
        texts.append(n.text);
    // New notes go to the front of the store.
    EXPECT_EQ(texts, (QStringList{"become a teacher", "run a marathon"}));
}

TEST_F(NativeMemoryRetrievalTest, ActiveContextIsTheSituationTextUnchanged)
{
    // The spaces and the newline at the ends would reveal any trimming.
    situation = QStringLiteral("  Editing in Kate  \n");
    EXPECT_EQ(QCoro::waitFor(retrieval->getActiveContext()), situation);
}

} // namespace
