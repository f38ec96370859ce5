/*
 * Checks the rules the executor applies around the tools, rather than the tools' own output: the
 * limit per request, the role gate, the length cut, the call log, the reading of arguments and the
 * swapping of the retrieval. Calls go in singly through the fixture or as one request through
 * executeAll. Where the answer alone would not show how an argument was read, a recording
 * retrieval takes the place of the real one and its captured searches are compared. The log and
 * the call counter build up within a test, so the order of calls matters to the expected numbers.
 */
#include <gtest/gtest.h>

#include <QPromise>

#include "MemoryFixture.h"
#include "RecordingRetrieval.h"
#include "support/QtPrinters.h"
#include "util/Text.h"

using namespace memoryfixture;

namespace {

class MemoryToolExecutorTest : public ::testing::Test, public MemoryFixture
{
protected:
    // Runs the list as one request, which is the unit the call limit applies to; separate uses of
    // call() do not add up towards it.
    QList<MemoryToolResult> executeAll(const QList<MemoryToolCall>& calls)
    {
        return QCoro::waitFor(executor.executeAll(calls));
    }

    // Puts a recorder in place of the real retrieval from here on and returns it, sharing
    // ownership with the executor, so a test can prepare it and read its searches. The stores are
    // then no longer consulted for searches.
    std::shared_ptr<RecordingRetrieval> recording()
    {
        auto r = std::make_shared<RecordingRetrieval>();
        executor.swapRetrieval(r);
        return r;
    }
};

TEST_F(MemoryToolExecutorTest, OnlyTheFirstFourCallsOfARequestRunAndEveryCallIsLogged)
{
    EXPECT_TRUE(executeAll({}).isEmpty());
    EXPECT_EQ(executor.totalCalls(), 0);

    // A failing call still uses its place.
    QList<MemoryToolCall> calls{{QStringLiteral("memory_search"), {}}};
    // With the unknown tool at index 0, these take indexes 1 to 5. Indexes 1 to 3 still run, while
    // 4 and 5, carrying n=3 and n=4, are refused.
    for (int i = 0; i < 5; ++i)
        calls.append(MemoryToolCall{QStringLiteral("rules_list"), args(QStringLiteral(R"({"n":%1})").arg(i).toUtf8())});
    const QList<MemoryToolResult> results = executeAll(calls);

    ASSERT_EQ(results.size(), 6);
    EXPECT_EQ(results[0], (MemoryToolResult{"memory_search", false, "error: unknown tool: memory_search"}));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(results[i], (MemoryToolResult{"rules_list", true, "(rules unavailable)"}));
    for (int i = 4; i < 6; ++i)
        EXPECT_EQ(results[i], (MemoryToolResult{"rules_list", false, "refused: max 4 tool calls per request"}));
    EXPECT_EQ(executor.totalCalls(), 6);
    ASSERT_EQ(executor.log().size(), 6);
    EXPECT_EQ(executor.log()[5].argsSummary, QStringLiteral("n=4"));
    EXPECT_FALSE(executor.log()[5].ok);
    // The refusal text is 37 characters long; refused calls are logged with their arguments and
    // answer like the others.
    EXPECT_EQ(executor.log()[5].resultBytes, 37);
    EXPECT_EQ(executor.log()[5].timestamp, clock.now());

    // The limit counts per request.
    EXPECT_TRUE(executeAll({{QStringLiteral("rules_list"), {}}})[0].ok);
}

TEST_F(MemoryToolExecutorTest, RoleGateRefusesActivityToolsAndAsksForEveryGatedCall)
{
    // Until the coordinator installs its closure the partner role counts as on.
    EXPECT_EQ(call("interventions_recent"),
              (MemoryToolResult{"interventions_recent", true, "(interventions unavailable)"}));

    // Counts how often the roles are asked for. The closure captures both variables by reference,
    // so changing the set later affects the next gated call.
    int asked = 0;
    std::set<AssistantRole> roles{AssistantRole::tutor};
    executor.setRolesProvider([&]() -> QCoro::Task<std::set<AssistantRole>> {
        ++asked;
        co_return roles;
    });
    const QList<MemoryToolResult> results = executeAll({{QStringLiteral("interventions_recent"), {}},
                                                        {QStringLiteral("rules_list"), {}},
                                                        {QStringLiteral("memory_get_active_context"), {}}});
    const QString refusal = QStringLiteral("refused: accountability partner role is off — activity data unavailable");
    EXPECT_EQ(results[0], (MemoryToolResult{"interventions_recent", false, refusal}));
    EXPECT_EQ(results[1], (MemoryToolResult{"rules_list", true, "(rules unavailable)"}));
    EXPECT_EQ(results[2], (MemoryToolResult{"memory_get_active_context", false, refusal}));
    // Two of the three calls are gated, and each asks anew instead of sharing one answer per
    // request. rules_list does not ask at all.
    EXPECT_EQ(asked, 2);
    // One call before the provider was installed plus three in the request; refusals are logged
    // too.
    EXPECT_EQ(executor.log().size(), 4);

    roles.insert(AssistantRole::accountabilityPartner);
    EXPECT_EQ(call("memory_get_active_context").text, QStringLiteral("situation text"));
    EXPECT_EQ(asked, 3);
}

TEST_F(MemoryToolExecutorTest, ResultsAreCutToFourThousandCharactersButErrorsAreNot)
{
    // A family emoji of seven code points is one character.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    // The emoji is character 4000, so it sits right at the cut. It takes 11 UTF-16 units, and a
    // cut by code units would split it.
    situation = QString(3999, QLatin1Char('a')) + family + QString(1000, QLatin1Char('b'));
    const MemoryToolResult cut = call("memory_get_active_context");
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(cut.text, QString(3999, QLatin1Char('a')) + family);
    // Despite its name the field counts characters here: in UTF-8 the same text would be 3999 + 25
    // = 4024 bytes.
    EXPECT_EQ(executor.log().last().resultBytes, 4000);

    // The path alone is longer than the limit, and the error must still repeat it in full.
    const QString longPath(5000, QLatin1Char('p'));
    const MemoryToolResult error = QCoro::waitFor(
        executor.execute({QStringLiteral("memory_read_section"), {{"path", JSONValue::string(longPath)}}}));
    EXPECT_EQ(error.text, QStringLiteral("error: No reference section at path: ") + longPath);
}

TEST_F(MemoryToolExecutorTest, LongListingsGiveTheFirstFourThousandCharactersOfTheWholeList)
{
    // Each goal line is many code units per character: emoji sequences and combining accents.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Each round adds 4 characters but 13 UTF-16 units, so a body is 80 characters in 260 units.
    // Fifty lines of roughly 100 characters pass the limit of 4000, and counting units instead
    // would cut far too early.
    QString body;
    for (int k = 0; k < 20; ++k)
        body += family + QStringLiteral(" e\u0301\u0301 ");
    for (int i = 0; i < 50; ++i)
        note(QStringLiteral("goal %1 ").arg(i) + body, MemoryCategory::goals);
    // Rebuilds the uncut listing from the store, in the store's own order, so the tool must keep
    // that order as well.
    QStringList lines;
    for (const MemoryNote& n : memory.allNotes(false))
        lines.append(QStringLiteral("- [id:") + IDPrefix::shortId(n.id) + QStringLiteral("] ") + n.text);
    const QString expected = Text::prefix(lines.join(QLatin1Char('\n')), 4000);
    // Guards the test itself: were the list shorter than the limit, the comparison below would say
    // nothing about cutting.
    ASSERT_EQ(Text::graphemeCount(expected), 4000);
    EXPECT_EQ(text("memory_list_active_goals"), expected);
}

TEST_F(MemoryToolExecutorTest, ToolNamesMatchExactly)
{
    // An unknown name, a wrong capital, a trailing space and an empty name: names are neither
    // trimmed nor folded, and the error repeats them as given.
    for (const char* name : {"memory_search", "Memory_find_notes", "memory_find_notes ", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name), (MemoryToolResult{name, false, QStringLiteral("error: unknown tool: ") + name}));
    }
}

TEST_F(MemoryToolExecutorTest, LogSummarisesArgumentsAndKeepsTheLastTwoHundred)
{
    // Keys appear in alphabetical order, whatever their order in the JSON. List entries are joined
    // with "; ", true becomes yes, null becomes a dash and a nested object is written as "k: 1.5".
    const struct
    {
        const char* json;
        const char* summary;
    } cases[] = {
        {"{}", ""},
        {R"({"tags":["a","b"],"query":"x"})", "query=x, tags=a; b"},
        {R"({"query":"sleep","limit":5})", "limit=5, query=sleep"},
        {R"({"b":true,"a":null,"c":{"k":1.5}})", "a=—, b=yes, c=k: 1.5"},
    };
    for (const auto& c : cases) {
        call("rules_list", c.json);
        EXPECT_EQ(executor.log().last().argsSummary, QString::fromUtf8(c.summary)) << c.json;
    }

    EXPECT_EQ(executor.recentLog(10).size(), 4);
    // Of four entries the last two are returned, oldest first, so the first is the third case.
    // Zero or a negative count gives an empty list.
    EXPECT_EQ(executor.recentLog(2).first().argsSummary, QStringLiteral("limit=5, query=sleep"));
    EXPECT_TRUE(executor.recentLog(0).isEmpty());
    EXPECT_TRUE(executor.recentLog(-3).isEmpty());

    // These bring the total to 4 + 246 = 250. The log drops the oldest 50, which are the four
    // cases and i=0 to 45, so it starts at i=46, while the counter goes on counting.
    for (int i = 0; i < 246; ++i)
        call("rules_list", QStringLiteral(R"({"i":%1})").arg(i).toUtf8().constData());
    EXPECT_EQ(executor.totalCalls(), 250);
    ASSERT_EQ(executor.log().size(), 200);
    EXPECT_EQ(executor.log().first().argsSummary, QStringLiteral("i=46"));
    EXPECT_EQ(executor.log().last().argsSummary, QStringLiteral("i=245"));
}

TEST_F(MemoryToolExecutorTest, DateArgumentsReadInternetDateTimesAndWholeDaysOnly)
{
    auto r = recording();
    // Three outcomes are told apart. A readable date reaches the search as UTC, so 12:30+02:30
    // becomes 10:00. An empty string or a value that is not a string counts as no date. Other text
    // fails the call, including a time without an offset, an impossible day and a leading space.
    // Extra dashes are ignored as long as three parts remain, so "--2024--05-07" passes and
    // "2024-05-07-01" does not.
    const struct
    {
        const char* from;
        std::optional<QDateTime> read; // nothing: no date
        const char* error;             // set: the call fails with this text
    } cases[] = {
        {R"("2024-05-07")", QDateTime(QDate(2024, 5, 7), QTime(0, 0), QTimeZone::utc()), nullptr},
        {R"("2024-05-07T10:00:00Z")", QDateTime(QDate(2024, 5, 7), QTime(10, 0), QTimeZone::utc()), nullptr},
        {R"("2024-05-07T10:00:00.5Z")", QDateTime(QDate(2024, 5, 7), QTime(10, 0, 0, 500), QTimeZone::utc()), nullptr},
        {R"("2024-05-07T12:30:00+02:30")", QDateTime(QDate(2024, 5, 7), QTime(10, 0), QTimeZone::utc()), nullptr},
        {R"("--2024--05-07")", QDateTime(QDate(2024, 5, 7), QTime(0, 0), QTimeZone::utc()), nullptr},
        {R"("")", std::nullopt, nullptr},
        {"42", std::nullopt, nullptr},
        {"null", std::nullopt, nullptr},
        {R"(["2024-05-07"])", std::nullopt, nullptr},
        {R"("2024-05-07T10:00")", std::nullopt, "error: not an ISO-8601 date: 2024-05-07T10:00"},
        {R"("2024-05-07T10")", std::nullopt, "error: not an ISO-8601 date: 2024-05-07T10"},
        {R"("May 7")", std::nullopt, "error: not an ISO-8601 date: May 7"},
        {R"("2024-05-07-01")", std::nullopt, "error: not an ISO-8601 date: 2024-05-07-01"},
        {R"("2024-02-30")", std::nullopt, "error: not an ISO-8601 date: 2024-02-30"},
        {R"("99999999999999999999-05-07")", std::nullopt, "error: not an ISO-8601 date: 99999999999999999999-05-07"},
        {R"("2024-05-07T25:00:00Z")", std::nullopt, "error: not an ISO-8601 date: 2024-05-07T25:00:00Z"},
        {R"(" 2024-05-07")", std::nullopt, "error: not an ISO-8601 date:  2024-05-07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // The case holds raw JSON, quotes included, so numbers, null and arrays can be tried as
        // well as strings.
        const QByteArray json = QByteArray(R"({"from":)") + c.from + "}";
        r->searches.clear();
        const MemoryToolResult result = call("memory_search_observations", json.constData());
        if (c.error) {
            EXPECT_EQ(result, (MemoryToolResult{"memory_search_observations", false, QString::fromUtf8(c.error)}));
            // A bad date must stop the call before any search is made.
            EXPECT_TRUE(r->searches.isEmpty());
            continue;
        }
        EXPECT_EQ(result, (MemoryToolResult{"memory_search_observations", true, "no observations matched"}));
        ASSERT_EQ(r->searches.size(), 1);
        EXPECT_EQ(r->searches[0].from, c.read);
        EXPECT_EQ(r->searches[0].to, std::nullopt);
    }

    // Arguments are read in order, so the first bad one decides.
    EXPECT_EQ(call("memory_search_observations", R"({"to":"later","from":"soon"})").text,
              QStringLiteral("error: not an ISO-8601 date: soon"));
}

TEST_F(MemoryToolExecutorTest, RequiredStringsMustBeNonEmptyStrings)
{
    // Empty text and each wrong type give the same message as a missing argument, so the caller is
    // not told which it was.
    for (const char* value : {R"("")", "42", "null", "[]", R"({"p":"x"})"}) {
        SCOPED_TRACE(value);
        const QByteArray json = QByteArray(R"({"path":)") + value + "}";
        EXPECT_EQ(call("memory_read_section", json.constData()).text,
                  QStringLiteral("error: missing required argument: path"));
    }
    EXPECT_EQ(call("memory_read_section").text, QStringLiteral("error: missing required argument: path"));
    // Spaces are a path like any other.
    EXPECT_EQ(call("memory_read_section", R"({"path":"  "})").text,
              QStringLiteral("error: No reference section at path:   "));
}

TEST_F(MemoryToolExecutorTest, ARunningCallKeepsTheRetrievalItStartedWith)
{
    auto first = std::make_shared<RecordingRetrieval>();
    first->context = QStringLiteral("from the first");
    // The future stays unfinished until promise.finish(), which lets the test hold the first
    // retrieval's answer back while it swaps.
    QPromise<void> promise;
    promise.start();
    first->gate = promise.future();
    executor.swapRetrieval(first);

    // A QCoro task starts running at once, not when it is awaited, so this call has picked up the
    // first retrieval before the swap below.
    QCoro::Task<MemoryToolResult> running = executor.execute({QStringLiteral("memory_get_active_context"), {}});
    auto second = std::make_shared<RecordingRetrieval>();
    second->context = QStringLiteral("from the second");
    executor.swapRetrieval(second);
    // Drops the test's own reference. After the swap the running call must keep the first
    // retrieval alive by itself.
    first.reset();
    // Has to come before waitFor, since nothing else would finish the future.
    promise.finish();

    EXPECT_EQ(QCoro::waitFor(std::move(running)).text, QStringLiteral("from the first"));
    EXPECT_EQ(call("memory_get_active_context").text, QStringLiteral("from the second"));

    // With no retrieval set, the tool answers with an error instead of dereferencing null.
    executor.swapRetrieval(nullptr);
    EXPECT_EQ(call("memory_get_active_context"),
              (MemoryToolResult{"memory_get_active_context", false, "error: memory retrieval unavailable"}));
}

} // namespace
