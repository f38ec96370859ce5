/*
 * Checks how the librarian turns a model reply into stored data, for chat turns and for meeting
 * notes. A test queues a reply on the fake server, runs extractAfterTurn() or
 * ingestMeetingNotes(), and compares the returned counts with what the stores hold. The prompt is
 * read back from the server's last request. The stores handed to configure() decide which parts of
 * a reply are written, so tests that pass null for some of them expect those parts to be dropped.
 */
#include <gtest/gtest.h>

#include "LibrarianFixture.h"

using namespace LibrarianTest;

namespace {

// The text goes in last, so it replaces a "text" key that the extra fields might carry.
QJsonObject note(const QString& text, const QJsonObject& extra = {})
{
    QJsonObject o = extra;
    o.insert("text", text);
    return o;
}

// The default of 2,820 seconds is the 47 minutes expected in the prompt. The notes are optional
// because a meeting without any and one with blank notes are separate cases.
MeetingRecord meeting(const std::optional<QString>& notes, qint64 seconds = 2820)
{
    return MeetingRecord(QUuid::createUuid(), QStringLiteral("Zoom"), QStringLiteral("Weekly sync"),
                         utc(2025, 3, 14, 9), seconds, MeetingRecord::Status::done, {}, notes);
}

// Matches the exact stored text, so it also checks trimming and the kept spelling. The pointer is
// valid as long as the list it was given, and null means not found.
const MemoryNote* findNote(const QList<MemoryNote>& notes, const QString& text)
{
    for (const MemoryNote& n : notes)
        if (n.text == text)
            return &n;
    return nullptr;
}

} // namespace

using LibrarianExtraction = LibrarianFixture;

// A single bad field rejects the whole reply: the good note beside it is not written either. Each
// case expects one note or none, in the result as well as in the store.
TEST_F(LibrarianExtraction, RepliesAreDecodedStrictly)
{
    configure();
    // Each reply carries a good note beside the case under test; a reply that does not decode writes nothing.
    const struct
    {
        const char* what;
        // A piece of JSON without the outer braces. If it starts with "notes" it is the whole
        // reply; otherwise a good note is put before it.
        QByteArray extra;
        bool decodes;
    } cases[] = {
        {"unknown keys are ignored", R"("mood": "sunny")", true},
        {"null counts as absent", R"("observations": null)", true},
        {"an integer field takes a whole double", R"("temporaryContext": [{"text": "at the gym", "minutes": 5.0}])",
         true},
        {"an integer field refuses a fraction", R"("temporaryContext": [{"text": "at the gym", "minutes": 1.5}])",
         false},
        {"an integer field refuses text", R"("temporaryContext": [{"text": "at the gym", "minutes": "5"}])", false},
        {"a number field takes an integer", R"("notes": [{"text": "Good", "expiresInHours": 2, "confidence": 1}])",
         true},
        {"an optional field of the wrong type", R"("notes": [{"text": "Good", "isTemporary": "yes"}])", false},
        {"a required key missing", R"("notes": [{"text": "Good"}, {"category": "goals"}])", false},
        {"a required key null", R"("notes": [{"text": "Good"}, {"text": null}])", false},
        {"a null inside a list of texts", R"("observations": [{"summary": "x", "tags": ["a", null]}])", false},
        {"details must be an object",
         R"("referenceItems": [{"path": "p", "title": "t", "summary": "s", "details": 3}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "Good" has to be new in each case; left over from the one before, it would be reinforced
        // and notesAdded would be 0.
        memory.deleteAll();
        // A case that brings its own "notes" cannot be joined to the standard one, as the object
        // would then have that key twice. For example, the null case becomes {"notes": [{"text":
        // "Good"}], "observations": null}.
        const QByteArray reply = c.extra.startsWith("\"notes\"")
                                     ? "{" + c.extra + "}"
                                     : QByteArray(R"({"notes": [{"text": "Good"}], )") + c.extra + "}";
        server.enqueue(modelReply(QString::fromUtf8(reply)));
        const LibrarianExtractionResult result = run(librarian.extractAfterTurn({}, "s", {}, {}));
        EXPECT_EQ(result.notesAdded, c.decodes ? 1 : 0);
        EXPECT_EQ(memory.allNotes(true).size(), c.decodes ? 1 : 0);
        EXPECT_EQ(librarian.lastRunAt(), clock.now()); // an unusable reply is still a successful call
    }
}

// One large reply holds good and bad entries of each kind, and the stores are then reopened from
// disk. The setup leaves an archived note and an unconfirmed section behind, because both change
// how the reply's entries are treated.
TEST_F(LibrarianExtraction, WritesEachKindIntoItsStoreInReplyOrder)
{
    configure();
    memory.addNote("Was learning the cello", MemoryCategory::history, MemoryKind::fact,
                   MemorySource::librarianSynthesis, std::nullopt, false, std::nullopt, utc(2025, 1, 1));
    // A clean-up that keeps nothing archives the note. It is dated 14 days after the note, which
    // is recent enough for the note to be archived and not purged.
    memory.applyCleanup({}, {}, utc(2025, 1, 15)); // archives it
    // Proposed but not confirmed, so the reply's item for this path has to be dropped even though
    // the call below lists the path.
    reference.proposeSection("hobbies.music", "Music", "");

    const QDateTime when = clock.now();
    // The first message spans two lines to show that line breaks reach the prompt unchanged, with
    // the time and role given once per message.
    const QList<ChatMessage> window{
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "line one\nline two", utc(2025, 3, 14, 18, 0, 1),
                    false),
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant, "ok", utc(2025, 3, 14, 18, 0, 2), false)};
    const QJsonObject reply{
        {"notes", QJsonArray{note("  Prefers tea  ", {{"category", "Preferences"},
                                                      {"kind", "unresolvedIntent"},
                                                      {"source", "meetingNotes"},
                                                      {"confidence", 1.7}}),
                             note("prefers   TEA"), note("Exam on Friday", {{"expiresInHours", 1.5}}),
                             note("No expiry", {{"expiresInHours", -2}, {"isTemporary", true}}), note("   "),
                             note("was learning the cello")}},
        {"observations",
         QJsonArray{
             QJsonObject{{"summary", " Studied late "}, {"tags", QJsonArray{"Study"}}, {"source", "intervention"}},
             QJsonObject{{"summary", "Skipped lunch"}, {"inference", " tired "}}, QJsonObject{{"summary", "\n"}}}},
        {"referenceItems",
         QJsonArray{QJsonObject{{"path", "academics.exams"},
                                {"title", "Chem final"},
                                {"summary", "May 2"},
                                {"details", QJsonObject{{"room", "B12"}}}},
                    QJsonObject{{"path", " academics.exams"}, {"title", "Spaced"}, {"summary", "dropped"}},
                    QJsonObject{{"path", "hobbies.music"}, {"title", "Cello"}, {"summary", "unconfirmed section"}},
                    QJsonObject{{"path", "nowhere"}, {"title", "Lost"}, {"summary", "unknown path"}}}},
        {"proposedSections", QJsonArray{QJsonObject{{"path", "academics.exams"}, {"title", "Exams again"}},
                                        QJsonObject{{"path", "hobbies.games"}, {"title", "Games"}},
                                        QJsonObject{{"path", ""}, {"title", "Empty"}}}},
        {"temporaryContext",
         QJsonArray{QJsonObject{{"text", "At the library"}},
                    QJsonObject{{"text", "Gone already"}, {"minutes", 0}, {"suppressInterventions", true}}}},
    };
    server.enqueue(modelReply(reply));
    const LibrarianExtractionResult result = run(librarian.extractAfterTurn(
        window, "Studying for finals", {"academics.exams", "hobbies.music"}, {AssistantRole::tutor}));

    // Three notes are new: the tea note, the exam and the one without expiry. The repeated tea
    // note and the cello note reinforce, and the blank one is skipped. Two observations have a
    // summary, one item has a confirmed path, and one proposed section is new. The two temporary
    // contexts appear in none of these counts.
    EXPECT_EQ(result, (LibrarianExtractionResult{3, 2, 1, 1}));
    const QString prompt = promptOf(server.lastRequest());
    EXPECT_TRUE(
        prompt.contains("[2025-03-14T18:00:01Z] user: line one\nline two\n[2025-03-14T18:00:02Z] assistant: ok"));
    EXPECT_TRUE(prompt.contains("Studying for finals"));
    EXPECT_TRUE(prompt.contains("academics.exams"));

    // Notes: words matched exactly, duplicates reinforce, the expiry follows expiresInHours alone.
    MemoryStore reloaded(dir.path(), clock);
    const QList<MemoryNote> notes = reloaded.allNotes(true);
    const MemoryNote* tea = findNote(notes, "Prefers tea");
    ASSERT_NE(tea, nullptr);
    // "Preferences" with a capital is not a known category word, so the note falls back to misc.
    EXPECT_EQ(tea->category, MemoryCategory::misc);
    EXPECT_EQ(tea->kind, MemoryKind::unresolvedIntent);
    EXPECT_EQ(tea->source, MemorySource::meetingNotes);
    // Stored as sent, without being cut to 1.
    EXPECT_EQ(tea->confidence, 1.7);
    // The first mention adds the note and "prefers   TEA" counts as the second observation.
    EXPECT_EQ(tea->observationCount, 2);
    ASSERT_NE(findNote(notes, "Exam on Friday"), nullptr);
    // 1.5 hours are 5,400 seconds, so fractions of an hour are kept.
    EXPECT_EQ(findNote(notes, "Exam on Friday")->expiresAt, when.addSecs(5400));
    EXPECT_FALSE(findNote(notes, "Exam on Friday")->isTemporary);
    ASSERT_NE(findNote(notes, "No expiry"), nullptr);
    // Minus 2 hours gives no expiry at all, not one in the past, even though the note is marked
    // temporary.
    EXPECT_FALSE(findNote(notes, "No expiry")->expiresAt);
    const MemoryNote* cello = findNote(notes, "Was learning the cello");
    ASSERT_NE(cello, nullptr);
    EXPECT_EQ(cello->observationCount, 2); // reinforced, not added, and still archived
    EXPECT_EQ(cello->status, MemoryStatus::archived);
    // The three new notes and the cello note; neither repeat added a row.
    EXPECT_EQ(notes.size(), 4);

    // Observations: trimmed summaries, the hook called with each id in order.
    const QList<DatedObservation> stored = ObservationStore(dir.path()).observations();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].summary, "Studied late");
    EXPECT_EQ(stored[0].source, ObservationSource::intervention);
    EXPECT_EQ(stored[0].tags, QStringList{"Study"});
    EXPECT_EQ(stored[0].occurredAt, when);
    EXPECT_EQ(stored[0].recordedAt, when);
    EXPECT_EQ(stored[1].source, ObservationSource::librarianSynthesis);
    // Unlike the summary, the inference keeps its outer spaces.
    EXPECT_EQ(stored[1].inference, " tired ");
    EXPECT_EQ(linked, (QList<QUuid>{stored[0].id, stored[1].id}));

    // Reference: only the confirmed path, with the librarian as source; the new section is proposed.
    ReferenceMemoryStore reloadedReference(dir.path());
    const QList<ReferenceItem> items = reloadedReference.allItems();
    // The path with a leading space is not trimmed to the confirmed one, so its item is dropped
    // along with those for the unconfirmed and the unknown path.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].path, "academics.exams");
    EXPECT_EQ(items[0].source, "librarian");
    EXPECT_EQ(items[0].details.at("room"), JSONValue::string("B12"));
    QStringList proposed;
    for (const auto& s : reloadedReference.proposedSections())
        proposed.append(s.path);
    // The earlier proposal stays first. A path that is already a section and an empty path are not
    // proposed.
    EXPECT_EQ(proposed, (QStringList{"hobbies.music", "hobbies.games"}));

    // Temporary contexts: 60 minutes by default; minutes 0 is stored already expired.
    const QList<TemporaryContext> contexts = SituationalContextStore(dir.path(), when.addSecs(-1)).contexts();
    ASSERT_EQ(contexts.size(), 2);
    EXPECT_EQ(contexts[0].expiresAt, when.addSecs(3600));
    EXPECT_EQ(contexts[0].source, "explicit_user");
    EXPECT_EQ(contexts[1].expiresAt, when);
    EXPECT_TRUE(contexts[1].suppressesInterventions);
}

// The librarian is configured with null for its optional stores, while the fixture's own stores
// stay around to show that nothing reached them. The notes still have to be written.
TEST_F(LibrarianExtraction, WithoutOptionalStoresOnlyNotesAreWritten)
{
    librarian.configure(
        [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
            auto copy = provider; // co_return of a member moves from it
            co_return copy;
        },
        {}, nullptr, nullptr, nullptr, nullptr,
        [this](QUuid id) -> QCoro::Task<void> {
            linked.append(id);
            co_return;
        });
    server.enqueue(modelReply(QJsonObject{
        {"notes", QJsonArray{note("A")}},
        {"observations", QJsonArray{QJsonObject{{"summary", "seen"}}}},
        {"referenceItems", QJsonArray{QJsonObject{{"path", "academics.exams"}, {"title", "t"}, {"summary", "s"}}}},
        {"temporaryContext", QJsonArray{QJsonObject{{"text", "busy"}}}}}));
    EXPECT_EQ(run(librarian.extractAfterTurn({}, "s", {}, {})), (LibrarianExtractionResult{1, 0, 0, 0}));
    EXPECT_EQ(bodyOf(server.lastRequest()).value("max_tokens").toInt(), 1200); // the built-in configuration
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_TRUE(observations.observations().isEmpty());
    EXPECT_TRUE(situational.contexts().isEmpty());
}

// Meeting notes take the same kinds of entries as a chat turn but with other rules: the source is
// fixed, temporary contexts are ignored, and a meeting without real text is not sent at all.
TEST_F(LibrarianExtraction, MeetingNotesAreIngestedUnderTheirOwnSchemaAndSource)
{
    configure();
    // No notes, empty notes and notes of nothing but white space all return zero counts before a
    // request is made, so no reply is queued for them.
    for (const std::optional<QString>& blank :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("\n\n  ")})
        EXPECT_EQ(run(librarian.ingestMeetingNotes(meeting(blank))), LibrarianExtractionResult{});
    EXPECT_EQ(server.requestCount(), 0);

    server.enqueue(modelReply(QJsonObject{
        {"notes", QJsonArray{note("Owes Sam the slides", {{"source", "explicitUser"}, {"category", "goals"}})}},
        {"observations", QJsonArray{QJsonObject{{"summary", "Met the study group"}}}},
        {"referenceItems",
         QJsonArray{QJsonObject{{"path", "academics.exams"}, {"title", "Midterm"}, {"summary", "Room 4"}},
                    QJsonObject{{"path", "hobbies.none"}, {"title", "x"}, {"summary", "dropped"}}}},
        {"temporaryContext", QJsonArray{QJsonObject{{"text", "In a meeting"}}}}}));
    const LibrarianExtractionResult result = run(librarian.ingestMeetingNotes(meeting("  Midterm in room 4.  ")));
    EXPECT_EQ(result, (LibrarianExtractionResult{1, 1, 1, 0}));

    const FakeRequest request = server.lastRequest();
    EXPECT_EQ(formatOf(request).value("json_schema").toObject().value("name").toString(), "meeting_notes_extraction");
    const QString prompt = promptOf(request);
    EXPECT_TRUE(prompt.contains("Zoom, 47 min"));
    EXPECT_TRUE(prompt.contains("Midterm in room 4."));
    EXPECT_TRUE(prompt.contains("academics.courses, ")); // the confirmed sections' paths

    const QList<MemoryNote> notes = memory.allNotes(true);
    ASSERT_EQ(notes.size(), 1);
    // The reply claimed explicitUser. Taking that over would protect the note from clean-ups as if
    // the user had stated it.
    EXPECT_EQ(notes[0].source, MemorySource::meetingNotes);
    EXPECT_EQ(notes[0].category, MemoryCategory::goals);
    EXPECT_EQ(observations.observations().at(0).source, ObservationSource::librarianSynthesis);
    // Items from a chat turn carry "librarian" here instead, so the two origins can be told apart.
    EXPECT_EQ(reference.allItems().at(0).source, "meetingNotes");
    // The situational store is configured in this test, so the context was ignored and not merely
    // left without a place to go.
    EXPECT_TRUE(situational.contexts().isEmpty());

    // The label's minutes are whole minutes, cut toward zero.
    for (const auto& [seconds, label] : {std::pair{qint64(59), "Zoom, 0 min"}, std::pair{qint64(3599), "Zoom, 59 min"},
                                         std::pair{qint64(3600), "Zoom, 60 min"}}) {
        // Only the prompt matters in this loop, but each request still needs a reply of its own.
        server.enqueue(modelReply(QStringLiteral("{}")));
        run(librarian.ingestMeetingNotes(meeting("notes", seconds)));
        EXPECT_TRUE(promptOf(server.lastRequest()).contains(label)) << label;
    }
}

// Without a reference store there are no confirmed sections to list, so the prompt says "(none
// yet)" in their place. The reply's item and proposed section are dropped and the counts stay at
// zero, even though the path exists in the fixture's own store.
TEST_F(LibrarianExtraction, MeetingIngestionWithoutAReferenceStoreSendsNoPaths)
{
    librarian.configure(
        [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
            auto copy = provider; // co_return of a member moves from it
            co_return copy;
        },
        {}, &observations, nullptr, nullptr, nullptr, {});
    server.enqueue(modelReply(QJsonObject{
        {"referenceItems", QJsonArray{QJsonObject{{"path", "academics.exams"}, {"title", "t"}, {"summary", "s"}}}},
        {"proposedSections", QJsonArray{QJsonObject{{"path", "new.one"}, {"title", "New"}}}}}));
    EXPECT_EQ(run(librarian.ingestMeetingNotes(meeting("notes"))), LibrarianExtractionResult{});
    EXPECT_FALSE(promptOf(server.lastRequest()).contains("academics.courses, "));
    EXPECT_TRUE(promptOf(server.lastRequest()).contains("(none yet)"));
    EXPECT_TRUE(reference.allItems().isEmpty());
}
