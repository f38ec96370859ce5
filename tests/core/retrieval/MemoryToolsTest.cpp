/*
 * Checks what the memory tools answer, and what they leave in the stores, for known contents. Most
 * tests fill the fixture's stores, send a tool name with JSON arguments through the executor and
 * compare the answer with the expected text. Where ids are random, the expected text is put
 * together from the id of the stored entry. One test swaps in a recording retrieval to see search
 * parameters that the answer does not show, and the tools backed by closures are tried both
 * without closures and with ones that record what they receive.
 */
#include <gtest/gtest.h>

#include "MemoryFixture.h"
#include "RecordingRetrieval.h"
#include "support/QtPrinters.h"

using namespace memoryfixture;

namespace {

class MemoryToolsTest : public ::testing::Test, public MemoryFixture
{
};

TEST_F(MemoryToolsTest, TableOfContentsListsEmptySectionsAndUpdateTimes)
{
    // The last two dates differ on purpose: the listing must show the second, 2 May at 08:30, as
    // the update time.
    reference.upsertItem(ReferenceItem{Uuids::make(),
                                       QStringLiteral("academics.exams"),
                                       QStringLiteral("Midterm"),
                                       QStringLiteral("Room 204"),
                                       {},
                                       QStringLiteral("test"),
                                       utc(5, 1),
                                       utc(5, 2, 8, 30)});
    const QString toc = text("memory_get_table_of_contents");
    // The checks stop at the colon, so a section's description can change without breaking them. A
    // section without items is still listed, with a dash for its time.
    EXPECT_TRUE(toc.contains(QStringLiteral("- academics.exams — Exams (1 items, updated 2024-05-02T08:30:00Z): ")));
    EXPECT_TRUE(toc.contains(QStringLiteral("- academics.courses — Courses (0 items, updated —): ")));
}

TEST_F(MemoryToolsTest, ReferenceToolsPrintSectionsAndItemLines)
{
    // A fixed id in capitals, since the listing shows its first eight digits in lower case.
    const QUuid id = *Uuids::fromText(QStringLiteral("3FA85F64-5717-4562-B3FC-2C963F66AFA6"));
    reference.upsertItem(ReferenceItem{id,
                                       QStringLiteral("academics.exams"),
                                       QStringLiteral("Midterm"),
                                       QStringLiteral("Room 204"),
                                       {{"weight", JSONValue::number(30)}, {"date", JSONValue::string("2024-05-07")}},
                                       QStringLiteral("test"),
                                       utc(5, 1),
                                       utc(5, 1)});
    reference.upsertItem(ReferenceItem{Uuids::make(),
                                       QStringLiteral("academics.courses"),
                                       QStringLiteral("Algebra"),
                                       QStringLiteral("MATH 101"),
                                       {},
                                       QStringLiteral("test"),
                                       utc(5, 1),
                                       utc(5, 1)});

    // The query ignores case. The item's fields come out in alphabetical order, date before
    // weight, though they were given the other way round, and 30 prints without decimals.
    EXPECT_EQ(text("memory_search_reference", R"({"query":"midterm"})"),
              QStringLiteral("- [id:3fa85f64] [academics.exams] Midterm: Room 204 [date=2024-05-07, weight=30]"));
    // Room 204 lies in academics.exams, so the path filter hides it. The 7 is skipped because it
    // is not a string, and the valid path beside it still applies.
    EXPECT_EQ(text("memory_search_reference", R"({"query":"room","paths":["academics.courses", 7]})"),
              QStringLiteral("no reference items matched"));
    // A value of the wrong type counts as no filter at all, so the search covers every section
    // instead of failing.
    EXPECT_TRUE(text("memory_search_reference", R"({"query":"math","paths":"not an array"})").contains("Algebra"));
    EXPECT_EQ(text("memory_search_reference", R"({"paths":[]})"),
              QStringLiteral("error: missing required argument: query"));

    // The tool hands out the section's compact text unchanged, so the store's own output serves as
    // the expectation.
    EXPECT_EQ(text("memory_read_section", R"({"path":"academics.exams"})"),
              reference.readSection(QStringLiteral("academics.exams"))->compactText());
    // A path is only ever a key into reference memory, never a file.
    EXPECT_EQ(text("memory_read_section", R"({"path":"../../etc/passwd"})"),
              QStringLiteral("error: No reference section at path: ../../etc/passwd"));
}

TEST_F(MemoryToolsTest, ObservationSearchPrintsBlocksLatestFirst)
{
    // Has facts and an inference but no uncertainty, so its block must have no uncertainty line.
    DatedObservation gym =
        observation("Skipped the gym again", QDateTime(QDate(2024, 5, 7), QTime(14, 3, 22), QTimeZone::utc()),
                    *Uuids::fromText(QStringLiteral("0A1B2C3D-0000-4000-8000-000000000000")));
    gym.source = ObservationSource::librarianSynthesis;
    gym.observedFacts = {QStringLiteral("said they were tired"), QStringLiteral("left work late")};
    gym.inference = QStringLiteral("low energy after work");
    observations.add(gym);
    DatedObservation early = observation("Went to the gym", utc(5, 6, 7));
    // Set but empty, which differs from unset: the inference line is still printed, with nothing
    // after the colon.
    early.inference = QString();
    early.uncertainty = QStringLiteral("may have been a walk");
    // Tags can be searched but do not appear in the printed block.
    early.tags = {QStringLiteral("Health")};
    observations.add(early);

    // Optional parts follow the first line of each block, indented by two spaces. Inferences carry
    // a label that keeps them apart from the observed facts.
    EXPECT_EQ(
        text("memory_search_observations", R"({"query":"gym"})"),
        QStringLiteral("- [id:0a1b2c3d] [2024-05-07T14:03:22Z] Skipped the gym again (source: librarianSynthesis)\n"
                       "  facts: said they were tired; left work late\n"
                       "  inference (not established fact): low energy after work\n"
                       "- [id:") +
            IDPrefix::shortId(early.id) +
            QStringLiteral("] [2024-05-06T07:00:00Z] Went to the gym (source: systemObserved)\n"
                           "  inference (not established fact): \n"
                           "  uncertainty: may have been a walk"));
    // The tag matches although it is stored as "Health". The end of 6 May as upper bound keeps the
    // entry from 07:00 that day.
    EXPECT_TRUE(text("memory_search_observations", R"({"tags":["health"],"to":"2024-05-06T23:59:59Z"})")
                    .startsWith(QStringLiteral("- [id:") + IDPrefix::shortId(early.id)));
    EXPECT_EQ(text("memory_search_observations", R"({"query":"swimming"})"), QStringLiteral("no observations matched"));
}

TEST_F(MemoryToolsTest, ObservationLimitIsHeldToOneToAHundred)
{
    // The recorder shows the limit that reaches the search, which the answer text would not
    // reveal.
    auto r = std::make_shared<RecordingRetrieval>();
    executor.swapRetrieval(r);
    // Numbers are rounded and then held to the range, so 7.6 becomes 8, -3 becomes 1 and 1e300
    // becomes 100 rather than overflowing an int. A string or a boolean is not a number and gives
    // the default of 20, as does a missing limit.
    const struct
    {
        const char* json;
        int limit;
    } cases[] = {
        {R"({"limit":0})", 1},
        {R"({"limit":250})", 100},
        {R"({"limit":7.6})", 8},
        {R"({"limit":"5"})", 20},
        {"{}", 20},
        {R"({"limit":-3})", 1},
        {R"({"limit":1e300})", 100},
        {R"({"limit":true})", 20},
    };
    for (const auto& c : cases) {
        r->searches.clear();
        call("memory_search_observations", c.json);
        ASSERT_EQ(r->searches.size(), 1) << c.json;
        EXPECT_EQ(r->searches[0].limit, c.limit) << c.json;
    }
    // An empty query counts as none, but an empty tag is kept as a tag; only the entry that is not
    // a string is dropped.
    call("memory_search_observations", R"({"query":"","tags":["A","",3]})");
    EXPECT_EQ(r->searches.last().query, std::nullopt);
    EXPECT_EQ(r->searches.last().tags, (QStringList{"A", ""}));
}

TEST_F(MemoryToolsTest, PeriodToolsListAndExpandByIdPrefix)
{
    EXPECT_EQ(text("memory_list_period_summaries"), QStringLiteral("no period summaries yet"));

    DatedObservation seen = observations.add(observation("Read a chapter", utc(5, 6, 20)));
    // Shares its first two digits with the week below, so "3f" is ambiguous while "3f000000" is
    // not.
    PeriodSummary monday = summary(PeriodType::day, utc(5, 6), "Studied", idStartingWith("3fa85f64", 1));
    monday.sourceObservationIDs = {seen.id};
    summaries.add(monday);
    PeriodSummary week = summary(PeriodType::week, utc(5, 6), "A calm week", idStartingWith("3f000000", 2));
    week.chronologicalHighlights = {QStringLiteral("exam"), QStringLiteral("trip")};
    // Filled only to show that the expanded text leaves it out.
    week.unresolvedIntent = {QStringLiteral("not printed")};
    // The week names the day, and the day names the observation. Expanding the week has to show
    // both, though the week itself lists no observation.
    week.sourceDailySummaryIDs = {monday.id};
    summaries.add(week);
    PeriodSummary quiet = summary(PeriodType::day, utc(5, 7), "Quiet", idStartingWith("aa", 3));
    quiet.chronologicalHighlights = {QStringLiteral("nap")};
    summaries.add(quiet);

    // The filter looks at where a period ends, not where it starts. The week began on 6 May but
    // runs to 12 May, so it is listed; Monday ended just before 7 May and is not.
    EXPECT_EQ(text("memory_list_period_summaries", R"({"from":"2024-05-07"})"),
              QStringLiteral("- [id:3f000000] week 2024-05-06T00:00:00Z → 2024-05-12T23:59:59Z: A calm week\n"
                             "- [id:aa000000] day 2024-05-07T00:00:00Z → 2024-05-07T23:59:59Z: Quiet"));

    // An expanded week has its own text and highlights first, then a line for each daily summary,
    // then the raw observations in the same form the observation search prints.
    const QString weekText = QStringLiteral("# week summary 2024-05-06T00:00:00Z → 2024-05-12T23:59:59Z\n"
                                            "A calm week\n"
                                            "highlights: exam | trip\n"
                                            "## day 2024-05-06T00:00:00Z: Studied\n"
                                            "## raw observations\n- [id:") +
                             IDPrefix::shortId(seen.id) +
                             QStringLiteral("] [2024-05-06T20:00:00Z] Read a chapter (source: systemObserved)");
    // Ids match by prefix, ignoring case, up to the full UUID. The input is otherwise taken
    // literally: the "[id:...]" wrapping from the listings and a leading space both make it match
    // nothing. "aa" has no linked days or observations, so neither of those headings appears.
    const struct
    {
        const char* id;
        QString expected;
    } cases[] = {
        {"3f", "id 3f matches more than one summary — use more characters"},
        {"[id:3fa85f64]",
         "no period summary matches id [id:3fa85f64] — call memory_list_period_summaries to see current ids"},
        {"3F000000", weekText},
        {"3F000000-0000-0000-0000-000000000002", weekText},
        {"aa", "# day summary 2024-05-07T00:00:00Z → 2024-05-07T23:59:59Z\nQuiet\nhighlights: nap"},
        {" aa", "no period summary matches id  aa — call memory_list_period_summaries to see current ids"},
    };
    for (const auto& c : cases) {
        const QByteArray json = QByteArray(R"({"id":")") + c.id + "\"}";
        EXPECT_EQ(call("memory_expand_period", json.constData()),
                  (MemoryToolResult{"memory_expand_period", true, c.expected}))
            << c.id;
    }
}

TEST_F(MemoryToolsTest, SessionLineAndGoals)
{
    // Asked before a session exists, the tool fails instead of starting one.
    EXPECT_EQ(call("memory_get_daily_session"),
              (MemoryToolResult{"memory_get_daily_session", false, "error: No active daily session"}));
    // This copy is taken before the turns are recorded; the test uses its id only, while the count
    // of 2 has to come from the store.
    const DailySession session = sessions.ensureActiveSession(utc(5, 7, 9, 15), QTimeZone::utc());
    sessions.recordTurn(utc(5, 7, 9, 16));
    sessions.recordTurn(utc(5, 7, 9, 17));
    EXPECT_EQ(text("memory_get_daily_session"),
              QStringLiteral("session ") + Uuids::toText(session.id) +
                  QStringLiteral(", day 2024-05-07, started 2024-05-07T09:15:00Z, turns: 2"));

    EXPECT_EQ(text("memory_list_active_goals"), QStringLiteral("no active goals in memory"));
    const QUuid goal = note(QStringLiteral("Run a marathon"), MemoryCategory::goals);
    // Must not show up in the goal list, as its category differs.
    note(QStringLiteral("Likes tea"), MemoryCategory::preferences);
    EXPECT_EQ(text("memory_list_active_goals"),
              QStringLiteral("- [id:") + IDPrefix::shortId(goal) + "] Run a marathon");
}

TEST_F(MemoryToolsTest, FindNotesMatchesAllTermsCategoryAndExpiry)
{
    // The query splits at spaces, so the double space does no harm, and case is ignored. Both
    // words must occur, which rules out the walking note.
    const QUuid run = note(QStringLiteral("I run every morning"), MemoryCategory::history);
    note(QStringLiteral("I walk in the morning"), MemoryCategory::history);
    EXPECT_EQ(text("memory_find_notes", R"({"query":"Morning  RUN"})"),
              QStringLiteral("- [id:") + IDPrefix::shortId(run) + "] (history) I run every morning");
    EXPECT_EQ(text("memory_find_notes", R"({"query":"swim"})"), QStringLiteral("no memory notes matched"));

    const QUuid goal = note(QStringLiteral("Morning runs before work"), MemoryCategory::goals);
    EXPECT_EQ(text("memory_find_notes", R"({"query":"morning","category":"goals"})"),
              QStringLiteral("- [id:") + IDPrefix::shortId(goal) + "] (goals) Morning runs before work");
    // Only the exact case name filters.
    EXPECT_EQ(text("memory_find_notes", R"({"query":"morning","category":"Goals"})").count('\n'), 2);

    // Expires exactly at the clock's current time, which already counts as expired. The next note
    // expires one second later and is still found, so one line remains of the two that contain
    // "week".
    memory.addNote(QStringLiteral("In Berlin this week"), MemoryCategory::currentContext, MemoryKind::fact,
                   MemorySource::explicitUser, std::nullopt, true, clock.now(), utc(5, 1));
    memory.addNote(QStringLiteral("In Paris next week"), MemoryCategory::currentContext, MemoryKind::fact,
                   MemorySource::explicitUser, std::nullopt, true, clock.now().addSecs(1), utc(5, 1));
    EXPECT_EQ(text("memory_find_notes", R"({"query":"week"})").count(QStringLiteral("(currentContext)")), 1);

    // The fillers share one date, so among equal dates the note added last has to come first.
    for (int i = 0; i < 30; ++i)
        note(QStringLiteral("filler %1").arg(i), MemoryCategory::misc);
    // Without a query nothing is filtered by text and the newest 20 notes are listed.
    const QStringList lines = text("memory_find_notes").split('\n');
    ASSERT_EQ(lines.size(), 20);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("(misc) filler 29")));
}

TEST_F(MemoryToolsTest, AddObservationStoresItThenCallsTheHook)
{
    // The missing summary must stop the call before anything is stored, which the count of 0
    // confirms.
    EXPECT_EQ(text("memory_add_observation", R"({"tags":["x"]})"),
              QStringLiteral("error: missing required argument: summary"));
    EXPECT_EQ(observations.count(), 0);

    // Keeps what the hook receives, so it can be compared with both the answer and the stored
    // entry.
    QList<DatedObservation> hooked;
    executor.setProviders({}, {}, [&](DatedObservation o) -> QCoro::Task<void> {
        // Stored before the hook runs.
        EXPECT_EQ(observations.count(), 1);
        hooked.append(o);
        co_return;
    });
    // The surrounding spaces and the empty tag are there to show that the tool stores the text as
    // it came, without trimming.
    const QString answer = text("memory_add_observation", R"({"summary":" Slept badly ","tags":["Sleep",""," x "]})");
    ASSERT_EQ(hooked.size(), 1);
    EXPECT_EQ(answer, QStringLiteral("recorded observation ") + Uuids::toText(hooked[0].id));
    // Opens a second store on the same folder, so the entry is read back from disk and not from
    // the first store's memory.
    const DatedObservation stored = ObservationStore(dir.path()).observations().value(0);
    EXPECT_EQ(stored, hooked[0]);
    EXPECT_EQ(stored.summary, QStringLiteral(" Slept badly "));
    EXPECT_EQ(stored.tags, (QStringList{"Sleep", "", " x "}));
    EXPECT_EQ(stored.source, ObservationSource::librarianSynthesis);
    // No time was given, so the clock's current time is used. An inference that was not given
    // stays unset rather than empty.
    EXPECT_EQ(stored.occurredAt, clock.now());
    EXPECT_FALSE(stored.inference.has_value());
}

TEST_F(MemoryToolsTest, PatternNeedsEvidenceFromTwoDays)
{
    // The texts name two weekdays, but both notes are dated 6 May, at 00:00 and 18:00. The days
    // come from the notes' dates, so this is evidence from one day.
    note(QStringLiteral("Skipped the gym on Monday"), MemoryCategory::history, utc(5, 6));
    note(QStringLiteral("Skipped the gym on Tuesday"), MemoryCategory::history, utc(5, 6, 18));
    const QString notRecorded = QStringLiteral(
        "not recorded: patterns need evidence from at least two distinct days (or an explicit user generalization)");
    EXPECT_EQ(
        text(
            "memory_propose_pattern",
            R"({"text":"Skips the gym","evidenceNoteTexts":["skipped the gym on monday","Skipped  the gym on TUESDAY"]})"),
        notRecorded);
    // The refusal must also leave the store untouched.
    EXPECT_TRUE(memory.allPatterns().isEmpty());

    // Dated 10 May. Alone it is still one day; together with Monday's note it makes two.
    note(QStringLiteral("Skipped the gym on Friday"), MemoryCategory::history, utc(5, 10));
    EXPECT_EQ(
        text("memory_propose_pattern", R"({"text":"Skips the gym","evidenceNoteTexts":["Skipped the gym on Friday"]})"),
        notRecorded);
    // Evidence texts are matched to stored notes, ignoring case. "nothing" matches no note and 4
    // is not a string, so both are passed over without failing the call.
    EXPECT_EQ(
        text(
            "memory_propose_pattern",
            R"({"text":"Skips the gym","confidence":0.9,"evidenceNoteTexts":["nothing", "Skipped the gym on Monday", 4, "skipped the gym on friday"]})"),
        QStringLiteral("pattern recorded: Skips the gym"));
    ASSERT_EQ(memory.allPatterns().size(), 1);
    EXPECT_DOUBLE_EQ(memory.allPatterns()[0].confidence, 0.9);
    // Two of the four entries were matched, and those notes are recorded as sources.
    EXPECT_EQ(memory.allPatterns()[0].sourceNoteIDs.size(), 2);
    EXPECT_EQ(text("memory_propose_pattern", R"({"evidenceNoteTexts":[]})"),
              QStringLiteral("error: missing required argument: text"));
}

TEST_F(MemoryToolsTest, ClosureToolsAnswerWithDefaultsUntilWired)
{
    EXPECT_EQ(text("apps_list_sources"), QStringLiteral("(app data tools unavailable)"));
    EXPECT_EQ(text("apps_list_files", R"({"source":"notes"})"), QStringLiteral("(app data tools unavailable)"));
    EXPECT_EQ(text("apps_read_file", R"({"source":"notes","path":"a.txt"})"),
              QStringLiteral("(app data tools unavailable)"));
    // Arguments are checked before the closure is looked at, so a missing path is reported even
    // while no closure is installed.
    EXPECT_EQ(text("apps_read_file", R"({"source":"notes"})"),
              QStringLiteral("error: missing required argument: path"));

    // One entry per call of the two file closures, its parts joined with "|" and "(none)" for an
    // argument that was left unset.
    QStringList seen;
    executor.setAppDataProviders([]() -> QCoro::Task<QString> { co_return QStringLiteral("- notes: /home/u/notes"); },
                                 [&](QString source, std::optional<QString> subpath) -> QCoro::Task<QString> {
                                     seen.append(source + QLatin1Char('|') +
                                                 subpath.value_or(QStringLiteral("(none)")));
                                     co_return QStringLiteral("listing");
                                 },
                                 [&](QString source, QString path, std::optional<int> tail) -> QCoro::Task<QString> {
                                     seen.append(source + QLatin1Char('|') + path + QLatin1Char('|') +
                                                 (tail ? QString::number(*tail) : QStringLiteral("(none)")));
                                     co_return QStringLiteral("contents");
                                 });
    // The second closure throws, to show that the exception's message becomes the answer's error
    // text and does not escape through waitFor.
    executor.setProviders([]() -> QCoro::Task<QString> { co_return QStringLiteral("- rule A"); },
                          []() -> QCoro::Task<QString> { throw std::runtime_error("check-ins unreadable"); }, {});

    EXPECT_EQ(text("apps_list_sources"), QStringLiteral("- notes: /home/u/notes"));
    EXPECT_EQ(text("rules_list"), QStringLiteral("- rule A"));
    // A closure that throws after all still gives the model an answer.
    EXPECT_EQ(call("interventions_recent"),
              (MemoryToolResult{"interventions_recent", false, "error: check-ins unreadable"}));

    // The source keeps its capital and the subpath its dots: both reach the closure exactly as
    // given.
    text("apps_list_files", R"({"source":"Notes","subpath":"logs/../.."})");
    // An empty subpath arrives as unset, not as an empty string.
    text("apps_list_files", R"({"source":"notes","subpath":""})");
    // The line count is rounded and held to 1 to 1000: 5000 gives 1000, 0 gives 1 and 3.4 gives 3.
    // A string or null counts as not given, even when the string holds digits.
    for (const char* tail : {"5000", "0", "3.4", R"("12")", "null"}) {
        const QByteArray json = QByteArray(R"({"source":"notes","path":"/etc/passwd","tailLines":)") + tail + "}";
        EXPECT_EQ(text("apps_read_file", json.constData()), QStringLiteral("contents"));
    }
    // Two listings and five reads, in call order. The last two reads have no line count.
    EXPECT_EQ(seen, (QStringList{"Notes|logs/../..", "notes|(none)", "notes|/etc/passwd|1000", "notes|/etc/passwd|1",
                                 "notes|/etc/passwd|3", "notes|/etc/passwd|(none)", "notes|/etc/passwd|(none)"}));
}

} // namespace
