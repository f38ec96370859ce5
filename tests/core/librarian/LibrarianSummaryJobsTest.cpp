/*
 * Checks the two summary jobs, the daily closeout and the weekly roll-up, each with and without a
 * model. Both build a summary from their input alone when no provider is there, when the call
 * fails, or when the reply cannot be used, so each test states that fallback once and compares
 * against it. The reply tables show where the line runs between a reply that is taken and one that
 * is dropped as a whole. After the tables, the last captured prompt is searched for the input, and
 * the error paths are run.
 */
#include <gtest/gtest.h>

#include "LibrarianFixture.h"

using namespace LibrarianTest;

namespace {

// Each observation falls at 10:00 on the given day of March 2025, so the expected labels can be
// read off the day number.
DatedObservation observation(int day, const QString& summary)
{
    DatedObservation o;
    o.id = QUuid::createUuid();
    o.occurredAt = utc(2025, 3, day, 10);
    o.summary = summary;
    return o;
}

PeriodSummary daily(int day, const QString& summary, const QStringList& highlights = {}, const QStringList& intent = {})
{
    PeriodSummary p;
    p.id = QUuid::createUuid();
    // The odd minutes and seconds show that labels carry the full start time and not just the
    // date.
    p.startDate = utc(2025, 3, day, 7, 12, 44);
    p.endDate = utc(2025, 3, day, 23);
    p.summary = summary;
    p.chronologicalHighlights = highlights;
    p.unresolvedIntent = intent;
    return p;
}

} // namespace

using LibrarianCloseout = LibrarianFixture;

TEST_F(LibrarianCloseout, WithoutAModelTheDayIsToldFromItsOwnData)
{
    // This local list hides the fixture's store of the same name. The closeout works from the list
    // it is passed.
    QList<DatedObservation> observations;
    for (int i = 1; i <= 10; ++i)
        observations.append(observation(i, QStringLiteral("obs %1").arg(i)));
    const QList<ChatMessage> window{
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::system, "note", clock.now(), false)};
    const DailyCloseout closeout = run(librarian.closeDailySession({}, window, observations, {}, {}));
    // The only message is a system one, so it counts as no turn. "First noted" comes from the
    // whole list, even though obs 1 is missing from the highlights below.
    EXPECT_EQ(closeout.summary, "0 chat turns, 10 observations recorded. First noted: obs 1");
    // Ten observations are cut to the last eight, so obs 1 and obs 2 drop out and obs 3 leads.
    ASSERT_EQ(closeout.highlights.size(), 8);
    EXPECT_EQ(closeout.highlights.first(), "[2025-03-03T10:00:00Z] obs 3");
    EXPECT_EQ(closeout.highlights.last(), "[2025-03-10T10:00:00Z] obs 10");
    EXPECT_TRUE(closeout.unfinishedIntent.isEmpty());
}

TEST_F(LibrarianCloseout, TheReplyIsTakenOnlyWithANonEmptySummary)
{
    configure();
    DailySession session;
    session.dayKey = "2025-03-14";
    const QList<DatedObservation> observations{observation(14, "Went running")};
    const QList<ChatMessage> window{
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "hi", utc(2025, 3, 14, 8), false)};
    // What the closeout says without a usable reply: one user message and one observation, which
    // is both the first noted and the sole highlight.
    const DailyCloseout fallback{"1 chat turns, 1 observations recorded. First noted: Went running",
                                 {"[2025-03-14T10:00:00Z] Went running"},
                                 {}};
    // A summary of one space counts as non-empty and is kept untrimmed. Intent texts are trimmed
    // and blank ones dropped, so four items become three, and a kind that is unknown or in the
    // wrong case, such as "deadline" or "WaitingState", becomes a task. An intent without any
    // "text" key is treated more strictly: the whole reply is dropped, even though its summary is
    // fine.
    const struct
    {
        const char* reply;
        DailyCloseout expected;
    } cases[] = {
        {R"({"dailySummary": "Good day."})", {"Good day.", {}, {}}},
        {R"({"dailySummary": " ", "chronologicalHighlights": ["", "b"]})", {" ", {"", "b"}, {}}},
        {R"({"dailySummary": "D", "unfinishedIntent": [{"text": "  Finish essay ", "kind": "deadline"},
            {"text": " "}, {"text": "Call mum", "kind": "waitingState"}, {"text": "x", "kind": "WaitingState"}]})",
         {"D",
          {},
          {{"Finish essay", IntentKind::task}, {"Call mum", IntentKind::waitingState}, {"x", IntentKind::task}}}},
        {R"({"dailySummary": ""})", fallback},
        {R"({"chronologicalHighlights": ["a"]})", fallback},
        {R"({"dailySummary": "D", "unfinishedIntent": [{"kind": "task"}]})", fallback},
        {"no object here", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        server.enqueue(modelReply(QString::fromUtf8(c.reply)));
        EXPECT_EQ(run(librarian.closeDailySession(session, window, observations, "Editor 2h", {"Old loop"})),
                  c.expected);
        // An unusable reply still counts as a completed run, since the model did answer.
        EXPECT_EQ(librarian.lastRunAt(), clock.now());
    }
    // Every round passes the same input, so the last request stands for them all.
    const QString prompt = promptOf(server.lastRequest());
    EXPECT_TRUE(prompt.contains("2025-03-14"));
    EXPECT_TRUE(prompt.contains("[2025-03-14T08:00:00Z] user: hi"));
    EXPECT_TRUE(prompt.contains("[2025-03-14T10:00:00Z] Went running"));
    EXPECT_TRUE(prompt.contains("Editor 2h"));
    EXPECT_TRUE(prompt.contains("Old loop"));

    // A rejected schema is retried; a failed call falls back.
    server.enqueue(FakeResponse::withStatus(403, "no schemas"));
    server.enqueue(modelReply(R"({"dailySummary": "After retry"})"));
    EXPECT_EQ(run(librarian.closeDailySession(session, window, observations, {}, {})).summary, "After retry");
    // One reply is enough here, as a 5xx status is not retried.
    server.enqueue(FakeResponse::withStatus(502, "bad gateway"));
    EXPECT_EQ(run(librarian.closeDailySession(session, window, observations, {}, {})), fallback);
    EXPECT_EQ(librarian.lastError(), "API error 502: bad gateway");
}

using LibrarianWeekly = LibrarianFixture;

TEST_F(LibrarianWeekly, WithoutAModelTheDailiesAreJoined)
{
    // The days overlap on purpose: "h2" and "B" each appear in two of them, and "a" and "A" differ
    // only in case.
    const QList<PeriodSummary> dailies{daily(10, "Mon", {"h1", "h2"}, {"B", "a"}), daily(11, "Tue"),
                                       daily(12, "Wed", {"h2"}, {"B", "A"})};
    const WeeklyRollupResult result = run(librarian.weeklyRollup(dailies));
    EXPECT_EQ(result.summary, "[2025-03-10T07:12:44Z] Mon\n[2025-03-11T07:12:44Z] Tue\n[2025-03-12T07:12:44Z] Wed");
    // Highlights are strung together in day order and repeats stay.
    EXPECT_EQ(result.highlights, (QStringList{"h1", "h2", "h2"}));
    // Intents are made unique and sorted by character code, so B, a, B, A becomes A, B, a, with
    // capitals before small letters.
    EXPECT_EQ(result.unresolvedIntent, (QStringList{"A", "B", "a"}));

    // Outside the basic plane UTF-16 order and scalar order differ: U+1F600 sorts after U+FF5E by scalar.
    const QString emoji = QString::fromUcs4(U"\U0001F600 call mum");
    const QString tilde = QString::fromUcs4(U"\uFF5E tidy up");
    // The emoji is given twice and comes out once. Its first UTF-16 unit, D83D, is below FF5E, so
    // a plain QString sort would put it first and fail the comparison below.
    const WeeklyRollupResult wide = run(librarian.weeklyRollup({daily(10, "Mon", {}, {emoji, tilde, emoji})}));
    EXPECT_EQ(wide.unresolvedIntent, (QStringList{tilde, emoji}));
}

TEST_F(LibrarianWeekly, TheReplyIsTakenOnlyWithANonEmptySummary)
{
    configure();
    const QList<PeriodSummary> dailies{daily(10, "Mon", {"h1"}, {"B"}), daily(11, "Tue")};
    const WeeklyRollupResult fallback{"[2025-03-10T07:12:44Z] Mon\n[2025-03-11T07:12:44Z] Tue", {"h1"}, {"B"}};
    // Lists from the model are taken as they come: "x" stays doubled and "b" stays before "a",
    // unlike the sorted, unique intents of the fallback. A missing list is read as empty, but one
    // of the wrong type, here a string, discards the whole reply.
    const struct
    {
        const char* reply;
        WeeklyRollupResult expected;
    } cases[] = {
        {R"({"summary": "A week."})", {"A week.", {}, {}}},
        {R"({"summary": " w ", "chronologicalHighlights": ["x", "x"], "unresolvedIntent": ["b", "a"]})",
         {" w ", {"x", "x"}, {"b", "a"}}},
        {R"({"summary": ""})", fallback},
        {R"({"chronologicalHighlights": []})", fallback},
        {R"({"summary": "S", "unresolvedIntent": "one"})", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        server.enqueue(modelReply(QString::fromUtf8(c.reply)));
        EXPECT_EQ(run(librarian.weeklyRollup(dailies)), c.expected);
    }
    // Each day is a heading with its start time, then its summary and its lists on labelled lines.
    // A blank line separates the days.
    EXPECT_TRUE(promptOf(server.lastRequest())
                    .contains("## 2025-03-10T07:12:44Z\nMon\nhighlights: h1\nunresolved: B\n\n## "
                              "2025-03-11T07:12:44Z\nTue"));

    // 429 then a failed retry: the weekly failure line and the model-free roll-up.
    log.clear();
    server.enqueue(FakeResponse::withStatus(429, "slow down"));
    server.enqueue(FakeResponse::withStatus(429, "still"));
    EXPECT_EQ(run(librarian.weeklyRollup(dailies)), fallback);
    EXPECT_EQ(log.lines(), (QStringList{"daror: librarian: json_schema rejected (HTTP 429); retrying with json_object",
                                        "daror: librarian weekly rollup failed: API error 429: still"}));
}
