/*
 * Checks what the librarian's jobs have in common: the schemas they send, the request they build,
 * and what they do without a provider, after an HTTP error or after a broken connection. The
 * fixture tests share one pattern, in which replies are queued, a job runs, and then the request
 * count, log lines, last error, run time and usage counter are compared. Tables drive the cases
 * that differ only in numbers or text. Within a table the librarian and its stores live on from
 * row to row, so counts are taken relative to the start of the row.
 */
#include <gtest/gtest.h>

#include <functional>

#include "librarian/LibrarianSchemas.h"
#include "LibrarianFixture.h"

using namespace LibrarianTest;

namespace {

MeetingRecord meeting(const QString& notes, qint64 seconds = 2820)
{
    return MeetingRecord(QUuid::createUuid(), QStringLiteral("Zoom"), std::nullopt, utc(2025, 3, 14, 9), seconds,
                         MeetingRecord::Status::done, {}, notes);
}

ChatMessage message(ChatMessage::Role role, const QString& text, const QDateTime& at)
{
    return ChatMessage(QUuid::createUuid(), role, text, at, false);
}

// Enough notes for a clean-up to be due (6,000 estimated tokens and no stamp yet).
void fillForCleanup(MemoryStore& memory, const QDateTime& at, int notes = 100)
{
    // The notes are added as one batch, so beginBatch and endBatch must stay paired around the
    // loop. Each text is "note N " plus 240 letters, about 24,800 characters over the default 100
    // notes, and the index keeps the texts different.
    memory.beginBatch();
    for (int i = 0; i < notes; ++i)
        memory.addNote(QStringLiteral("note %1 ").arg(i) + QString(240, QLatin1Char('x')), MemoryCategory::misc,
                       MemoryKind::fact, MemorySource::librarianSynthesis, std::nullopt, false, std::nullopt, at);
    memory.endBatch();
}

} // namespace

TEST(LibrarianSchemasTest, EveryObjectIsClosedAndOnlyTheCleanupRequiresNotes)
{
    // Every object that is not the free-form "details" is closed.
    std::function<void(const JSONValue&, const QString&)> checkClosed = [&](const JSONValue& v, const QString& at) {
        // Only objects are descended into. Strings, booleans and arrays end the walk, while
        // schemas under "properties" or "items" are reached because they are objects themselves.
        if (!v.isObject())
            return;
        // The path decides the exemption:
        // "extraction.properties.referenceItems.items.properties.details" ends with "details", so
        // that object may stay open.
        const JSONValue* type = v.find("type");
        if (type && type->stringValue() == "object" && !at.endsWith("details")) {
            // ASSERT leaves only this call of the lambda, which protects the dereference on the
            // next line. The walk goes on with the sibling objects.
            ASSERT_NE(v.find("additionalProperties"), nullptr) << at.toStdString();
            EXPECT_EQ(*v.find("additionalProperties"), JSONValue::boolean(false)) << at.toStdString();
        }
        for (const auto& [key, child] : v.objectValue())
            checkClosed(child, at + "." + key);
    };
    const struct
    {
        const char* name;
        const JSONValue::Object& schema;
        bool requiresNotes;
    } schemas[] = {{"extraction", LibrarianSchemas::extraction(), false},
                   {"dailyCloseout", LibrarianSchemas::dailyCloseout(), false},
                   {"weeklyRollup", LibrarianSchemas::weeklyRollup(), false},
                   {"cleanup", LibrarianSchemas::cleanup(), true}};
    for (const auto& s : schemas) {
        const JSONValue root = JSONValue::object(s.schema);
        checkClosed(root, s.name);
        // A null pointer means the schema has no "required" list. For the clean-up that case is
        // compared as an empty JSONValue, so it fails the expectation without dereferencing null.
        const JSONValue* required = root.find("required");
        if (s.requiresNotes)
            EXPECT_EQ(required ? *required : JSONValue(), JSONValue::array({JSONValue::string("notes")}));
        else
            EXPECT_EQ(required, nullptr) << s.name;
    }
    const JSONValue extraction = JSONValue::object(LibrarianSchemas::extraction());
    // The exact comparison below also proves that "details" carries no additionalProperties key,
    // which the walk above skips over.
    const JSONValue details =
        *extraction.find("properties")->find("referenceItems")->find("items")->find("properties")->find("details");
    EXPECT_EQ(details, JSONValue::object({{"type", JSONValue::string("object")}}));
    // Text that cannot be parsed as JSON yields a schema that accepts any object.
    EXPECT_EQ(LibrarianSchemas::schema("not json"), (JSONValue::Object{{"type", JSONValue::string("object")}}));
}

using LibrarianFrame = LibrarianFixture;

TEST_F(LibrarianFrame, WithoutAProviderEveryJobTakesItsQuietPath)
{
    // Not configured yet: the default hooks give no provider.
    fillForCleanup(memory, clock.now());
    // A missing provider gives the same empty result as a reply with nothing in it, so callers
    // need no separate case for it.
    EXPECT_EQ(run(librarian.extractAfterTurn({}, "s", {}, {})), LibrarianExtractionResult{});
    EXPECT_EQ(run(librarian.ingestMeetingNotes(meeting("We agreed on Friday."))), LibrarianExtractionResult{});
    // Three messages but two chat turns in the summary below: the system message is not counted.
    const QList<ChatMessage> window{message(ChatMessage::Role::user, "hi", clock.now()),
                                    message(ChatMessage::Role::assistant, "hello", clock.now()),
                                    message(ChatMessage::Role::system, "note", clock.now())};
    EXPECT_EQ(run(librarian.closeDailySession({}, window, {}, {}, {})).summary,
              QStringLiteral("2 chat turns, 0 observations recorded."));
    // One daily is enough to show the model-free roll-up, which puts the start time in brackets
    // before the summary.
    PeriodSummary daily;
    daily.startDate = utc(2025, 3, 10, 7, 12, 44);
    daily.summary = QStringLiteral("Quiet day.");
    EXPECT_EQ(run(librarian.weeklyRollup({daily})).summary, QStringLiteral("[2025-03-10T07:12:44Z] Quiet day."));
    run(librarian.cleanupIfNeeded());

    EXPECT_EQ(server.requestCount(), 0);
    // Having no provider is not a failure: nothing is logged, and neither an error nor a run time
    // is recorded.
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(librarian.lastError());
    EXPECT_FALSE(librarian.lastRunAt());
    EXPECT_FALSE(librarian.lastCleanupAt());
    EXPECT_EQ(usage.snapshot().librarianCalls, 0);
    EXPECT_TRUE(memory.shouldRunCleanup(clock.now())); // still due: asked again after the next turn
}

TEST_F(LibrarianFrame, EachJobSendsOneUserMessageWithItsSchemaBudgetAndFailureLine)
{
    configure();
    // Set after configure() on purpose, as the configuration hook reads these values when each job
    // asks for them.
    config.maxOutputTokens = 1000;
    config.temperature = 0.3;
    // Without enough notes the clean-up would not be due, would send no request, and the last row
    // would fail on its request count.
    fillForCleanup(memory, clock.now());
    const struct
    {
        const char* schemaName;
        // The expected budget is a multiple of the configured 1000 tokens: once for the two
        // extractions, twice for the closeout and the weekly roll-up, three times for the
        // clean-up.
        int maxTokens;
        const char* failureLine;
        // The jobs return different types, so each is wrapped in a callable that drops its result.
        std::function<void()> job;
    } jobs[] = {
        {"librarian_extraction", 1000,
         "daror: librarian extraction failed: ", [&] { run(librarian.extractAfterTurn({}, "s", {}, {})); }},
        {"meeting_notes_extraction", 1000, "daror: librarian meeting-notes ingestion failed: ",
         [&] { run(librarian.ingestMeetingNotes(meeting("Exam moved to May."))); }},
        {"daily_closeout", 2000,
         "daror: librarian closeout failed: ", [&] { run(librarian.closeDailySession({}, {}, {}, {}, {})); }},
        {"weekly_rollup", 2000, "daror: librarian weekly rollup failed: ", [&] { run(librarian.weeklyRollup({})); }},
        {"memory_cleanup", 3000, "daror: librarian cleanup failed: ", [&] { run(librarian.cleanupIfNeeded()); }},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.schemaName);
        // Cleared for each row so that the exact list compared below holds only this job's line.
        log.clear();
        const int before = server.requestCount();
        server.enqueue(FakeResponse::withStatus(500, "upstream down"));
        j.job();
        ASSERT_EQ(server.requestCount(), before + 1); // a 5xx is not retried
        const QJsonObject body = bodyOf(server.lastRequest());
        const QJsonArray messages = body.value("messages").toArray();
        // Checked with ASSERT because the next line reads the first message.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages.at(0).toObject().value("role").toString(), "user");
        EXPECT_EQ(body.value("max_tokens").toInt(), j.maxTokens);
        EXPECT_DOUBLE_EQ(body.value("temperature").toDouble(), 0.3);
        EXPECT_EQ(formatOf(server.lastRequest()).value("json_schema").toObject().value("name").toString(),
                  j.schemaName);
        // Comparing the whole list shows that the failure is logged once, with the job's own
        // prefix before the error text that lastError() also holds.
        EXPECT_EQ(log.lines(), QStringList{QString(j.failureLine) + "API error 500: upstream down"});
        EXPECT_EQ(librarian.lastError(), QStringLiteral("API error 500: upstream down"));
    }
    // Five requests reached the server, yet none is counted: a failed call adds nothing to the
    // usage.
    EXPECT_EQ(usage.snapshot().librarianCalls, 0);
    EXPECT_FALSE(librarian.lastRunAt());
    EXPECT_FALSE(librarian.lastCleanupAt());
    EXPECT_EQ(memory.allNotes(true).size(), 100); // the failed clean-up touched nothing
}

TEST_F(LibrarianFrame, ClientErrorsRetryOnceAsAPlainJsonObject)
{
    configure();
    const struct
    {
        int status;
        // The rows mark the border of the rule: 499 is still retried, 500 is not.
        bool retried;
    } cases[] = {{400, true}, {403, true}, {422, true}, {429, true}, {499, true}, {500, false}, {503, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        log.clear();
        const qint64 callsBefore = usage.snapshot().librarianCalls;
        const int before = server.requestCount();
        // Queued replies are served in order, so the error answers the first request and the model
        // reply below answers the retry.
        server.enqueue(FakeResponse::withStatus(c.status, "schema not supported"));
        // The status is part of the note's text, so each round offers the shared memory store a
        // fact it has not been given before, and notesAdded can be 1 every time.
        if (c.retried)
            server.enqueue(modelReply(
                QJsonObject{{"notes", QJsonArray{QJsonObject{{"text", QString("fact %1").arg(c.status)}}}}}));
        const LibrarianExtractionResult result = run(librarian.extractAfterTurn({}, "s", {}, {}));
        if (c.retried) {
            // ASSERT guards the two lookups by index that follow: the first attempt is at position
            // "before", the retry right behind it.
            ASSERT_EQ(server.requestCount(), before + 2);
            EXPECT_EQ(formatOf(server.requests().at(before)).value("type").toString(), "json_schema");
            EXPECT_EQ(formatOf(server.requests().at(before + 1)), (QJsonObject{{"type", "json_object"}}));
            EXPECT_EQ(log.lines(), QStringList{QString("daror: librarian: json_schema rejected (HTTP %1); retrying "
                                                       "with json_object")
                                                   .arg(c.status)});
            EXPECT_EQ(result.notesAdded, 1);
            // Two requests, one counted call: the rejected attempt leaves the counter alone.
            EXPECT_EQ(usage.snapshot().librarianCalls, callsBefore + 1);
            EXPECT_EQ(librarian.lastRunAt(), clock.now());
            EXPECT_FALSE(librarian.lastError());
        } else {
            // No run time is checked in this branch, because the successful rounds before it have
            // already set one.
            EXPECT_EQ(server.requestCount(), before + 1);
            EXPECT_EQ(result, LibrarianExtractionResult{});
            EXPECT_EQ(usage.snapshot().librarianCalls, callsBefore);
            EXPECT_EQ(librarian.lastError(), QString("API error %1: schema not supported").arg(c.status));
            EXPECT_EQ(log.lines(), QStringList{QString("daror: librarian extraction failed: API error %1: schema not "
                                                       "supported")
                                                   .arg(c.status)});
        }
    }
}

TEST_F(LibrarianFrame, ARejectedRetryIsTheJobsFailure)
{
    configure();
    server.enqueue(FakeResponse::withStatus(400, "first"));
    server.enqueue(FakeResponse::withStatus(400, "second body"));
    EXPECT_EQ(run(librarian.extractAfterTurn({}, "s", {}, {})), LibrarianExtractionResult{});
    EXPECT_EQ(server.requestCount(), 2);
    // The error kept is that of the second attempt. The first body, "first", does not survive the
    // retry.
    EXPECT_EQ(librarian.lastError(), QStringLiteral("API error 400: second body"));
    // One line reports the rejected schema and the other the failed job.
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines().last(), QStringLiteral("daror: librarian extraction failed: API error 400: second body"));
    EXPECT_FALSE(librarian.lastRunAt());
    EXPECT_EQ(usage.snapshot().librarianCalls, 0);

    // A later success of any job clears the error, even when its reply is prose.
    server.enqueue(modelReply(QStringLiteral("Sorry, nothing to note today.")));
    // Prose holds no object to extract from, so the result is empty, but the call itself
    // succeeded: the run time is set and the tokens are counted.
    EXPECT_EQ(run(librarian.extractAfterTurn({}, "s", {}, {})), LibrarianExtractionResult{});
    EXPECT_FALSE(librarian.lastError());
    EXPECT_EQ(librarian.lastRunAt(), clock.now());
    // The two figures are modelReply's defaults, 100 and 20, so the usage event at the end of the
    // stream was read.
    EXPECT_EQ(usage.snapshot().librarianPromptTokens, 100);
    EXPECT_EQ(usage.snapshot().librarianCompletionTokens, 20);
}

TEST_F(LibrarianFrame, ATransportFailureIsRecordedLikeAnyOther)
{
    configure();
    server.enqueue(FakeResponse::cut());
    EXPECT_EQ(run(librarian.extractAfterTurn({}, "s", {}, {})), LibrarianExtractionResult{});
    ASSERT_TRUE(librarian.lastError());
    // A single line means that no schema rejection was logged: the retry belongs to HTTP client
    // errors, not to a lost connection.
    ASSERT_EQ(log.lines().size(), 1);
    // The wording of a transport error comes from the network layer, so the line is compared with
    // lastError() and not with a fixed text.
    EXPECT_EQ(log.lines().first(), "daror: librarian extraction failed: " + *librarian.lastError());
}
