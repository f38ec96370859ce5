/*
 * Drives the librarian's clean-up of stored notes end to end against a fake model server. A test
 * fills a MemoryStore until a clean-up is due, queues a reply or installs a handler, runs
 * cleanupIfNeeded() and checks the requests sent and the notes left, often through a second store
 * opened on the same folder. A handler runs after the request has gone out and before its reply is
 * used, so a test can change or erase memory in the middle of a clean-up. Queue the reply or set
 * the handler before the run that needs it.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include "LibrarianFixture.h"

using namespace LibrarianTest;

namespace {

// By default this makes a misc note from the librarian, the sort a clean-up archives when the
// reply leaves it out; explicitUser gives one that stays. The date passed in sets the note's age,
// which decides between archiving and purging.
QUuid add(MemoryStore& memory, const QString& text, const QDateTime& at,
          MemorySource source = MemorySource::librarianSynthesis, MemoryCategory category = MemoryCategory::misc)
{
    return memory.addNote(text, category, MemoryKind::fact, source, std::nullopt, false, std::nullopt, at)->id;
}

// Enough notes for a clean-up to be due (6,000 estimated tokens and no stamp yet).
void fill(MemoryStore& memory, const QDateTime& at)
{
    memory.beginBatch();
    // The index keeps the texts apart, since a text that differs from a stored one in case or
    // spacing alone reinforces that note instead of adding another. The texts come to 24,990
    // characters (10 of 249 and 90 of 250), about 6,248 tokens at four characters each, so the
    // mark of 6,000 is passed before headings are counted.
    for (int i = 0; i < 100; ++i)
        add(memory, QStringLiteral("filler %1 ").arg(i) + QString(240, QLatin1Char('x')), at);
    memory.endBatch();
}

// The pointer leads into the list passed in, so that list must be a named one that outlives it and
// stays unchanged. Null means no note has the id, which tests use to show that a note was purged
// or deleted.
const MemoryNote* byID(const QList<MemoryNote>& notes, const QUuid& id)
{
    for (const MemoryNote& n : notes)
        if (n.id == id)
            return &n;
    return nullptr;
}

// Compares letter for letter, unlike the librarian's own matching, so finding "Plays chess" also
// proves which spelling was stored. The first match wins, and the pointer has the same lifetime as
// in byID.
const MemoryNote* byText(const QList<MemoryNote>& notes, const QString& text)
{
    for (const MemoryNote& n : notes)
        if (n.text == text)
            return &n;
    return nullptr;
}

// The "notes" key is written even for an empty list, because a reply without it does not decode.
// "patterns" is left out when there are none, so such replies also cover the absent key.
QJsonObject cleanupReply(const QJsonArray& notes, const QJsonArray& patterns = {})
{
    QJsonObject o{{"notes", notes}};
    if (!patterns.isEmpty())
        o.insert("patterns", patterns);
    return o;
}

} // namespace

using LibrarianCleanup = LibrarianFixture;

// Tries both sides of each mark with a store of exact size. A clean-up is due from 6,000 tokens
// once memory has grown by 2,000 since the last stamp, and at 10,000 a smaller growth is enough:
// the last case has grown by a single token.
TEST_F(LibrarianCleanup, RunsOnlyWhenMemoryHasGrownPastItsMarks)
{
    configure();
    // One misc note: "Misc\n- " plus the text. Estimates are characters / 4, rounded up.
    const struct
    {
        // Length of the whole rendered memory, heading and bullet included. The note's text is 7
        // characters shorter, the length of "Misc\n- ".
        int characters;
        // Token count saved by the last clean-up; nullopt leaves the key out of the file, so all
        // of memory counts as growth.
        std::optional<int> stamp;
        bool due;
    } cases[] = {
        {23996, std::nullopt, false}, // 5,999 tokens
        {24000, std::nullopt, true},  // 6,000, grown by 6,000 since no clean-up
        {28000, 5000, true},          // 7,000: grown by 2,000
        {28000, 5001, false},         // grown by 1,999
        {39998, 9999, true},          // 10,000: the cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        TempDir folder;
        // Written as raw JSON because the stamp and the exact length have to be on disk before the
        // store opens. The note names no category and so lands under Misc, which the 7 characters
        // taken off rely on.
        QJsonObject data{{"version", 2},
                         {"notes", QJsonArray{QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                          {"text", QString(c.characters - 7, QLatin1Char('a'))},
                                                          {"createdAt", "2025-03-01T00:00:00Z"}}}},
                         {"patterns", QJsonArray{}}};
        if (c.stamp)
            data.insert("lastCleanupTokenCount", *c.stamp);
        folder.write("memory.json", QJsonDocument(data).toJson());
        MemoryStore store(folder.path(), clock);
        LibrarianService service(
            store,
            [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
                auto copy = provider; // co_return of a member moves from it
                co_return copy;
            },
            {}, clock);
        // The server is shared by all the cases, so each one compares with the count it started
        // from.
        const int before = server.requestCount();
        // A reply is queued just for the cases that ask for one; a spare would stay behind for a
        // later case. An empty object has no "notes" and does not decode, but the run is still
        // stamped, which is all that is checked here.
        if (c.due)
            server.enqueue(modelReply(QStringLiteral("{}")));
        run(service.cleanupIfNeeded());
        EXPECT_EQ(server.requestCount(), before + (c.due ? 1 : 0));
        EXPECT_EQ(service.lastCleanupAt().has_value(), c.due) << service.lastError().value_or("").toStdString();
    }
}

// Sends one reply that mixes kept, new, repeated and missing notes with good and bad patterns,
// then reads the outcome back from disk. Each note added below has a different fate, set by its
// source, its age and whether the reply names it.
TEST_F(LibrarianCleanup, ReconcilesTheReplyWithTheSnapshot)
{
    configure();
    fill(memory, clock.now());
    const QUuid tea =
        add(memory, "Likes tea", utc(2025, 3, 1), MemorySource::librarianSynthesis, MemoryCategory::preferences);
    const QUuid name = add(memory, "My name is Ada", utc(2025, 3, 10), MemorySource::explicitUser);
    // Same source as the dropped note below but 40 days old; age alone makes the difference
    // between purged and archived.
    const QUuid stale = add(memory, "Old habit", clock.now().addDays(-40));
    const QUuid dropped = add(memory, "Dropped fact", clock.now());
    // Stored under the wording that the reply's last pattern repeats in another case and spacing,
    // so a second copy in the result would mean that patterns are matched too strictly.
    memory.synthesizePattern("Drinks tea at night", {tea, name}, 0.8, clock.now());

    // "likes   TEA" has to find the stored note despite case and spacing. "plays CHESS" repeats a
    // new note within the same reply, so the first entry wins and its unknown category "hobbies"
    // becomes misc, not goals. Among the patterns, just those whose evidence names two different
    // stored notes can be added: "likes tea" and "Likes tea" are one note.
    const QJsonObject reply = cleanupReply(
        QJsonArray{QJsonObject{{"text", "likes   TEA"},
                               {"category", "goals"},
                               {"kind", "Event"},
                               {"source", "explicitUser"},
                               {"confidence", 0.1}},
                   QJsonObject{{"text", "Plays chess"}, {"category", "hobbies"}, {"expiresInHours", 2}},
                   QJsonObject{{"text", "plays CHESS"}, {"category", "goals"}}, QJsonObject{{"text", "   "}},
                   QJsonObject{{"text", "Temp thing"}, {"isTemporary", true}}},
        QJsonArray{
            QJsonObject{{"text", "Tea lover"}, {"evidenceNoteTexts", QJsonArray{"likes tea", "my name is ada"}}},
            QJsonObject{{"text", "One note only"}, {"evidenceNoteTexts", QJsonArray{"likes tea"}}},
            QJsonObject{{"text", "Same note twice"}, {"evidenceNoteTexts", QJsonArray{"likes tea", "Likes tea"}}},
            QJsonObject{{"text", "Nothing matches"}, {"evidenceNoteTexts", QJsonArray{"x", "y"}}},
            QJsonObject{{"text", "drinks tea  at night"},
                        {"evidenceNoteTexts", QJsonArray{"likes tea", "my name is ada"}}}});

    server.enqueue(modelReply(reply));
    run(librarian.cleanupIfNeeded());
    ASSERT_EQ(server.requestCount(), 1);
    const QString prompt = promptOf(server.lastRequest());
    // The prompt shows ids in upper case, while QUuid::toString gives lower case, hence the
    // conversion.
    EXPECT_TRUE(prompt.contains(tea.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(prompt.contains("\"observationCount\""));

    // A fresh store on the same folder sees what was saved, not what the first store holds in
    // memory.
    MemoryStore reloaded(dir.path(), clock);
    const QList<MemoryNote> notes = reloaded.allNotes(true);
    const MemoryNote* kept = byID(notes, tea);
    ASSERT_NE(kept, nullptr);
    // A matched note keeps its id, wording, kind, source and confidence; of the values sent for
    // it, the category is the one taken over. A reply therefore cannot turn a librarian note into
    // one stated by the user.
    EXPECT_EQ(kept->text, "Likes tea");
    EXPECT_EQ(kept->category, MemoryCategory::goals);
    EXPECT_EQ(kept->kind, MemoryKind::fact);
    EXPECT_EQ(kept->source, MemorySource::librarianSynthesis);
    EXPECT_FALSE(kept->confidence);
    EXPECT_EQ(kept->status, MemoryStatus::active);
    EXPECT_EQ(notes.first().id, tea); // the cleaned list leads

    const MemoryNote* chess = byText(notes, "Plays chess");
    ASSERT_NE(chess, nullptr);
    EXPECT_EQ(chess->category, MemoryCategory::misc);
    EXPECT_EQ(chess->kind, MemoryKind::fact);
    EXPECT_EQ(chess->source, MemorySource::librarianSynthesis);
    // The repeat within the reply is dropped without counting as a second observation.
    EXPECT_EQ(chess->observationCount, 1);
    EXPECT_EQ(chess->expiresAt, clock.now().addSecs(7200));
    ASSERT_NE(byText(notes, "Temp thing"), nullptr);
    EXPECT_TRUE(byText(notes, "Temp thing")->isTemporary);
    // Being temporary does not give a note an expiry; that comes from expiresInHours, as in the 2
    // hours = 7,200 seconds above.
    EXPECT_FALSE(byText(notes, "Temp thing")->expiresAt);

    EXPECT_EQ(byID(notes, name)->status, MemoryStatus::active);      // stated by the user: stays
    EXPECT_EQ(byID(notes, dropped)->status, MemoryStatus::archived); // left out: archived
    EXPECT_EQ(byID(notes, stale), nullptr);                          // left out and old: purged

    QStringList patterns;
    for (const PatternNote& p : reloaded.allPatterns())
        patterns.append(p.text);
    // The stored pattern comes first and keeps its wording, and the new one follows. The three
    // patterns with fewer than two distinct source notes are gone.
    EXPECT_EQ(patterns, (QStringList{"Drinks tea at night", "Tea lover"}));
    const PatternNote lover = reloaded.allPatterns().last();
    // The reply gave no confidence for this pattern, and 0.6 is what it gets.
    EXPECT_EQ(lover.confidence, 0.6);
    EXPECT_EQ(lover.sourceNoteIDs, (QList<QUuid>{tea, name}));
    EXPECT_EQ(lover.evidenceCount, 2);
    // The earlier of the two evidence notes' dates, March 1 and March 10.
    EXPECT_EQ(lover.firstObservedAt, utc(2025, 3, 1));

    EXPECT_EQ(librarian.lastCleanupAt(), clock.now());
    EXPECT_EQ(librarian.lastRunAt(), clock.now());
    EXPECT_EQ(reloaded.data().lastCleanupAt, clock.now());
    EXPECT_FALSE(reloaded.shouldRunCleanup(clock.now()));
}

// A reply that cannot be used leaves the notes alone but still counts as a clean-up. Without the
// stamp the second run would find memory still over 6,000 tokens and ask the model again.
TEST_F(LibrarianCleanup, AnUnusableReplyStillStampsTheStore)
{
    configure();
    fill(memory, clock.now());
    server.enqueue(modelReply(QStringLiteral(R"({"patterns": []})"))); // no "notes": does not decode
    run(librarian.cleanupIfNeeded());
    EXPECT_EQ(memory.allNotes(false).size(), 100);
    EXPECT_EQ(memory.data().lastCleanupAt, clock.now());
    EXPECT_EQ(librarian.lastCleanupAt(), clock.now());
    run(librarian.cleanupIfNeeded());
    EXPECT_EQ(server.requestCount(), 1);
}

// Mended: a clean-up that starts while another one waits for the model used to send the same snapshot again.
TEST_F(LibrarianCleanup, ASecondCleanupWhileOneWaitsForTheModelReturnsAtOnce)
{
    configure();
    fill(memory, clock.now());
    bool secondReturnedAtOnce = false;
    int calls = 0;
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        // Starts the second clean-up from the first request alone. If that one did send a request,
        // the handler would be entered again, and the counter keeps it from starting yet another.
        if (calls++ == 0) {
            QCoro::Task<void> second = librarian.cleanupIfNeeded();
            // A QCoro task starts running when it is called, so being ready here means it finished
            // without waiting for anything.
            secondReturnedAtOnce = second.isReady();
        }
        return modelReply(QStringLiteral(R"({"notes": []})"));
    });
    run(librarian.cleanupIfNeeded());
    EXPECT_TRUE(secondReturnedAtOnce);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(librarian.lastCleanupAt(), clock.now());
}

// Mended: notes written while the model worked were treated as left out by the reply and archived.
TEST_F(LibrarianCleanup, NotesChangedWhileTheModelWorksAreKeptAsTheyAre)
{
    configure();
    fill(memory, clock.now());
    const QUuid restated = add(memory, "Restated note", clock.now());
    // Old, from the librarian and missing from the reply, so nothing but the change made by the
    // handler can keep this note active.
    const QUuid reinforced = add(memory, "Reinforced meanwhile", utc(2025, 3, 1));
    const QUuid forgotten = add(memory, "Forgotten meanwhile", clock.now());
    add(memory, "Evidence one", utc(2025, 3, 2));
    QUuid added;
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        // These changes fall between the snapshot in the prompt and the use of the reply. They
        // cover a new note, a reinforced one, a deleted one and a new pattern, and the reply then
        // names the deleted and the new note as if nothing had happened.
        added = add(memory, "Added meanwhile", clock.now());
        add(memory, "reinforced   meanwhile", clock.now());
        memory.deleteNote(forgotten);
        memory.synthesizePattern("Pattern meanwhile", {reinforced, added}, 0.9, clock.now());
        return modelReply(cleanupReply(QJsonArray{QJsonObject{{"text", "Restated note"}},
                                                  QJsonObject{{"text", "Forgotten meanwhile"}},
                                                  QJsonObject{{"text", "Added meanwhile"}, {"category", "goals"}}}));
    });
    run(librarian.cleanupIfNeeded());

    MemoryStore reloaded(dir.path(), clock);
    const QList<MemoryNote> notes = reloaded.allNotes(true);
    EXPECT_EQ(byID(notes, restated)->status, MemoryStatus::active);
    ASSERT_NE(byID(notes, added), nullptr);
    EXPECT_EQ(byID(notes, added)->status, MemoryStatus::active);
    EXPECT_EQ(byID(notes, added)->category, MemoryCategory::misc); // kept as it is, not re-added by the reply
    EXPECT_EQ(
        std::count_if(notes.begin(), notes.end(), [](const MemoryNote& n) { return n.text == "Added meanwhile"; }), 1);
    ASSERT_NE(byID(notes, reinforced), nullptr);
    EXPECT_EQ(byID(notes, reinforced)->status, MemoryStatus::active);
    EXPECT_EQ(byID(notes, reinforced)->observationCount, 2);
    EXPECT_EQ(byID(notes, forgotten), nullptr); // a forgotten note does not come back
    EXPECT_EQ(byText(notes, "Forgotten meanwhile"), nullptr);
    EXPECT_EQ(byText(notes, "Evidence one")->status, MemoryStatus::archived); // in the snapshot, left out
    ASSERT_EQ(reloaded.allPatterns().size(), 1);
    // The reply carries no patterns, and the one made meanwhile is still there.
    EXPECT_EQ(reloaded.allPatterns().first().text, "Pattern meanwhile");
}

// Mended: a note the user corrected while the model worked was dropped when the reply kept a note reading like
// the correction, since the text match came before the check for notes changed meanwhile.
TEST_F(LibrarianCleanup, ANoteCorrectedWhileTheModelWorksSurvivesAReplyWithItsNewWording)
{
    const struct
    {
        const char* name;
        bool storedTwin; // a snapshot note already reading like the correction
        QStringList reply;
    } cases[] = {
        {"reply keeps the twin", true, {"Coffee note"}},
        {"reply keeps the old and the new wording", true, {"Tea note", "Coffee note"}},
        {"reply invents the new wording", false, {"Coffee note"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        MemoryStore store(folder.path(), clock);
        LibrarianService cleaner(
            store,
            [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
                auto shared = provider; // a copy: co_return moves from a named member
                co_return shared;
            },
            {}, clock);
        fill(store, clock.now());
        const QUuid corrected = add(store, "Tea note", clock.now());
        // Added before the run so that it is part of the snapshot; nullopt skips the twin checks
        // at the end.
        const std::optional<QUuid> twin =
            c.storedTwin ? std::optional(add(store, "Coffee note", clock.now())) : std::nullopt;
        QJsonArray replyNotes;
        for (const QString& text : c.reply)
            replyNotes.append(QJsonObject{{"text", text}});
        // Captures this pass's store and reply by reference, so every pass sets its own handler
        // before it runs.
        server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
            store.correctNote(corrected, "Coffee note", clock.now());
            return modelReply(cleanupReply(replyNotes));
        });
        run(cleaner.cleanupIfNeeded());
        // Without a stamp the clean-up never ran, and the checks below would pass on an untouched
        // store.
        ASSERT_TRUE(cleaner.lastCleanupAt().has_value());

        const QList<MemoryNote> notes = MemoryStore(folder.path(), clock).allNotes(true);
        // Counted by id because a note that is both matched by the reply and kept as changed could
        // end up in the list twice.
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [&](const MemoryNote& n) { return n.id == corrected; }), 1);
        const MemoryNote* note = byID(notes, corrected);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text, "Coffee note");
        EXPECT_EQ(note->source, MemorySource::explicitUser);
        EXPECT_EQ(note->status, MemoryStatus::active);
        // The twin belongs to the reply's "Coffee note" and the corrected note stands on its own,
        // so both stay active with the same text.
        if (twin) {
            ASSERT_NE(byID(notes, *twin), nullptr);
            EXPECT_EQ(byID(notes, *twin)->status, MemoryStatus::active);
        }
    }
}

// Mended: a clean-up that could not bring memory under the budget left it due again at every turn.
TEST_F(LibrarianCleanup, ACleanupThatCannotShrinkMemoryIsNotDueAgainUntilMemoryGrows)
{
    configure();
    // With the 7 characters of heading and bullet this makes 39,999, rounded up to 10,000 tokens,
    // which is right at the cap.
    const QString huge(39992, QLatin1Char('h')); // a section too large for any prompt
    add(memory, huge, clock.now());
    ASSERT_TRUE(memory.shouldRunCleanup(clock.now()));
    // The reply keeps the one note whole, so memory is as large after the clean-up as before it.
    server.enqueue(modelReply(cleanupReply(QJsonArray{QJsonObject{{"text", huge}}})));
    run(librarian.cleanupIfNeeded());
    ASSERT_EQ(server.requestCount(), 1);
    ASSERT_EQ(memory.allNotes(false).size(), 1);

    // Memory is still at the cap in each turn, but it has not grown since the stamp, and that
    // keeps the clean-up from being due.
    for (int turn = 0; turn < 3; ++turn)
        run(librarian.cleanupIfNeeded());
    EXPECT_EQ(server.requestCount(), 1);

    add(memory, QString(7990, QLatin1Char('g')), clock.now(), MemorySource::librarianSynthesis,
        MemoryCategory::goals); // 2,000 more estimated tokens
    server.enqueue(modelReply(cleanupReply(QJsonArray{QJsonObject{{"text", huge}}})));
    run(librarian.cleanupIfNeeded());
    EXPECT_EQ(server.requestCount(), 2);
}

// Mended: a job waiting on the model when all memory was erased wrote its result into the emptied stores.
TEST_F(LibrarianCleanup, AJobWaitingWhenMemoryIsErasedWritesNothing)
{
    configure();
    // Empties the four stores and then tells the librarian. The handlers call it while a job
    // waits, so the reply arrives when its stores are already empty.
    auto erase = [this] {
        memory.deleteAll();
        observations.deleteAll();
        reference.deleteAll();
        situational.clear();
        librarian.noteMemoryErased();
    };
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        erase();
        // One entry of each kind, so that each store would have something to show if the result
        // were still written.
        return modelReply(QJsonObject{
            {"notes", QJsonArray{QJsonObject{{"text", "Back from the dead"}}}},
            {"observations", QJsonArray{QJsonObject{{"summary", "seen"}}}},
            {"referenceItems", QJsonArray{QJsonObject{{"path", "academics.exams"}, {"title", "t"}, {"summary", "s"}}}},
            {"proposedSections", QJsonArray{QJsonObject{{"path", "x.y"}, {"title", "X"}}}},
            {"temporaryContext", QJsonArray{QJsonObject{{"text", "busy"}}}}});
    });
    EXPECT_EQ(run(librarian.extractAfterTurn({}, "s", {}, {})), LibrarianExtractionResult{});
    MeetingRecord record;
    // Must not be blank, or the meeting would be skipped without a request and prove nothing.
    record.finalNotes = QStringLiteral("notes");
    EXPECT_EQ(run(librarian.ingestMeetingNotes(record)), LibrarianExtractionResult{});

    // The clean-up would otherwise put the snapshot's notes back.
    fill(memory, clock.now());
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        erase();
        return modelReply(cleanupReply(QJsonArray{QJsonObject{{"text", "filler 1 " + QString(240, 'x')}}}));
    });
    run(librarian.cleanupIfNeeded());

    // One request per job: all three did reach the model, so the empty stores below are not due to
    // a job that never started.
    EXPECT_EQ(server.requestCount(), 3);
    EXPECT_TRUE(MemoryStore(dir.path(), clock).allNotes(true).isEmpty());
    EXPECT_TRUE(ObservationStore(dir.path()).observations().isEmpty());
    EXPECT_TRUE(ReferenceMemoryStore(dir.path()).allItems().isEmpty());
    EXPECT_TRUE(ReferenceMemoryStore(dir.path()).proposedSections().isEmpty());
    EXPECT_TRUE(SituationalContextStore(dir.path(), clock.now()).contexts().isEmpty());
    EXPECT_TRUE(linked.isEmpty());
}
