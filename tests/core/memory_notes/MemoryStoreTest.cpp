/*
 * Exercises a store that keeps notes and patterns in memory and saves them to memory.json in its
 * directory after a change; an empty directory string makes it memory-only. Time enters by two
 * routes: a now argument dates the notes and decides pruning, while the FakeClock stamps saves and
 * decides which expired notes residentMemory hides. Adding text either creates a note or
 * reinforces the one with the same normalised text, and applyCleanup later archives, replaces or
 * purges notes. Tests look at the result through data(), the rendered text and the raw file, so
 * memory and disk are checked separately.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "memory/MemoryStore.h"
#include "support/TempDir.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"

namespace {

// Serves both as the clock's start and as the default now of the helpers, so a test moves one of
// them explicitly when the difference matters.
const QDateTime t0(QDate(2025, 3, 9), QTime(10, 0, 0), Qt::UTC);
const QTimeZone utc = QTimeZone::utc();

// Adds a permanent note without confidence or expiry. The result is empty when the text is blank,
// so callers that test refusal use this and not addId.
std::optional<MemoryStore::AddNoteResult> add(MemoryStore& store, const QString& text, const QDateTime& now = t0,
                                              MemoryCategory category = MemoryCategory::misc,
                                              MemoryKind kind = MemoryKind::fact,
                                              MemorySource source = MemorySource::librarianSynthesis)
{
    return store.addNote(text, category, kind, source, std::nullopt, false, std::nullopt, now);
}

// Dereferences the result unchecked, so the text must not be blank. If the text matches an
// existing note, the id returned is that note's.
QUuid addId(MemoryStore& store, const QString& text, const QDateTime& now = t0,
            MemoryCategory category = MemoryCategory::misc)
{
    return add(store, text, now, category)->id;
}

// The pointer leads into the store's own list, so it has to be fetched again after any call that
// changes the notes.
const MemoryNote* find(const MemoryStore& store, const QUuid& id)
{
    for (const MemoryNote& n : store.data().notes)
        if (n.id == id)
            return &n;
    return nullptr;
}

// Content that does not parse gives an empty object, so a broken file shows up as missing keys in
// the checks.
QJsonObject readFile(const TempDir& dir)
{
    return QJsonDocument::fromJson(dir.read("memory.json")).object();
}

// Runs the body with the working directory inside `dir`, so a store that wrongly writes a relative
// path would leave a file there.
template <typename F> void insideFolder(const TempDir& dir, F&& body)
{
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. A failing ASSERT inside a lambda leaves just that lambda, and the restore still
    // runs.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    body();
    QDir::setCurrent(previous);
}

TEST(MemoryStoreAdd, SameNormalisedTextOfAnyStatusReinforcesOtherwiseAdds)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    // The stored text is trimmed at its ends and keeps its inner white space, while the lookup key
    // becomes "likes green tea". The later "likes GREEN\n tea" gives the same key and therefore
    // finds this note.
    const auto first = add(store, "  Likes  green\ttea \n");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, MemoryStore::AddNoteResult::Kind::added);
    EXPECT_EQ(find(store, first->id)->text, QStringLiteral("Likes  green\ttea"));

    const QDateTime later = t0.addDays(2);
    // Every other argument differs from the first call on purpose, to show that reinforcing
    // ignores them and touches just the count and lastObservedAt.
    const auto again = store.addNote("likes GREEN\n tea", MemoryCategory::goals, MemoryKind::goal,
                                     MemorySource::explicitUser, 0.9, true, later, later);
    EXPECT_EQ(again, MemoryStore::AddNoteResult::reinforced(first->id));
    const MemoryNote* note = find(store, first->id);
    EXPECT_EQ(note->observationCount, 2);
    EXPECT_EQ(note->lastObservedAt, later);
    EXPECT_EQ(note->createdAt, t0);
    EXPECT_EQ(note->category, MemoryCategory::misc); // nothing else of the note changes
    EXPECT_EQ(note->source, MemorySource::librarianSynthesis);
    EXPECT_FALSE(note->isTemporary);
    EXPECT_EQ(store.data().notes.size(), 1);

    EXPECT_EQ(add(store, "likes green tea,")->kind, MemoryStore::AddNoteResult::Kind::added); // punctuation counts
    EXPECT_EQ(store.data().notes.first().text, QStringLiteral("likes green tea,"));           // newest first
    // Blank text normalises to nothing, so there is no key to store it under and the count stays
    // at 2.
    EXPECT_FALSE(add(store, " \n\t ").has_value());
    EXPECT_EQ(store.data().notes.size(), 2);
}

TEST(MemoryStoreAdd, ReinforcingAnArchivedNoteKeepsItArchivedAndOutOfTheText)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    const QUuid old = addId(store, "old habit");
    addId(store, "kept");
    // New notes go to the front, so first() is "kept". A clean-up archives inferred notes that are
    // not in the given list, which here is "old habit".
    store.applyCleanup({store.data().notes.first()}, {}, t0);
    ASSERT_EQ(find(store, old)->status, MemoryStatus::archived);

    EXPECT_EQ(add(store, "OLD habit"), MemoryStore::AddNoteResult::reinforced(old));
    EXPECT_EQ(find(store, old)->status, MemoryStatus::archived);
    // The archived note still gathers observations, so repeating a text does not bring it back or
    // create a second copy.
    EXPECT_EQ(find(store, old)->observationCount, 2);
    EXPECT_FALSE(store.residentMemory().contains("old habit"));
}

// The lookup from normalised text to note must follow every change to the notes.
TEST(MemoryStoreAdd, LookupFollowsEveryChangeOfTheNotes)
{
    FakeClock clock(t0);
    // Declared outside both blocks so that the second store loads the file the first one left
    // behind.
    TempDir dir;
    {
        MemoryStore store(dir.path(), clock);
        const QUuid a = addId(store, "walks the dog");
        const QUuid b = addId(store, "drinks coffee");
        addId(store, "reads at night");

        // A correction must move the key: the new text finds the same note, and the old text is
        // free again and creates a new one.
        store.correctNote(a, "Walks the cat", t0);
        EXPECT_EQ(add(store, "walks the cat"), MemoryStore::AddNoteResult::reinforced(a));
        EXPECT_EQ(add(store, "walks the dog")->kind, MemoryStore::AddNoteResult::Kind::added);

        // Deleting has to drop the key as well, or the next add would reinforce a note that no
        // longer exists.
        store.deleteNote(b);
        EXPECT_EQ(add(store, "drinks coffee")->kind, MemoryStore::AddNoteResult::Kind::added);
    }
    {
        // Reloaded from the file, and after a clean-up that gives two notes the same text: the first in
        // stored order is the one reinforced.
        MemoryStore store(dir.path(), clock);
        // The positions follow from newest first. The three adds and the correction give reads,
        // coffee, cat; adding the dog note puts it in front, coffee is deleted and added again,
        // and the order ends as coffee, dog, reads, cat. So index 2 is "reads at night" and the
        // last is the cat.
        const QUuid reads = store.data().notes.at(2).id;
        ASSERT_EQ(store.data().notes.at(2).text, QStringLiteral("reads at night"));
        EXPECT_EQ(add(store, "reads AT night"), MemoryStore::AddNoteResult::reinforced(reads));

        const QUuid cat = store.data().notes.last().id;
        ASSERT_EQ(store.data().notes.last().text, QStringLiteral("Walks the cat"));
        // Two copies with new ids whose texts both normalise to "drinks coffee"; x comes first in
        // the given list, so x must win the lookup.
        MemoryNote x = store.data().notes.first();
        MemoryNote y = x;
        x.id = QUuid::createUuid();
        y.id = QUuid::createUuid();
        y.text = QStringLiteral("DRINKS  coffee");
        store.applyCleanup({x, y}, {}, t0);
        EXPECT_EQ(add(store, "drinks coffee"), MemoryStore::AddNoteResult::reinforced(x.id));
        EXPECT_EQ(add(store, "walks the cat"), MemoryStore::AddNoteResult::reinforced(cat)); // now archived

        // Nothing has expired yet at t0. The second prune runs exactly at the expiry time, which
        // already removes the note and frees its text.
        store.pruneExpired(t0);
        store.addNote("until friday", MemoryCategory::misc, MemoryKind::event, MemorySource::systemObserved,
                      std::nullopt, true, t0.addDays(1), t0);
        store.pruneExpired(t0.addDays(1));
        EXPECT_EQ(add(store, "until friday")->kind, MemoryStore::AddNoteResult::Kind::added);

        // Clearing the store must clear the lookup too, otherwise this add would report a
        // reinforcement.
        store.deleteAll();
        EXPECT_EQ(add(store, "walks the cat")->kind, MemoryStore::AddNoteResult::Kind::added);
    }
}

TEST(MemoryStoreWrites, OperationsThatChangeNothingLeaveTheFileAlone)
{
    TempDir dir;
    // An older file: the store reads it leniently and upgrades the version in memory only.
    dir.write("memory.json", R"({"version": 1, "notes": [
        {"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "text": "likes tea"},
        {"id": "1F8FAD5B-D9CB-469F-A165-70867728950E", "text": "was archived", "status": "archived",
         "lastObservedAt": "2025-03-01T00:00:00Z"}],
        "patterns": []})");
    const QByteArray original = dir.read("memory.json");
    FakeClock clock(t0);
    MemoryStore store(dir.path(), clock);
    EXPECT_EQ(store.data().version, 2);
    EXPECT_EQ(store.data().notes.size(), 2);

    // Moving the clock first makes even a save of unchanged data visible in the bytes.
    clock.advanceSeconds(60); // any rewrite would carry a new updatedAt
    const QUuid unknown = QUuid::createUuid();
    EXPECT_FALSE(add(store, "   ").has_value());
    store.deleteNote(unknown);
    store.correctNote(unknown, "text", t0);
    // A correction to blank text is refused, so the note keeps its old text and nothing is saved.
    store.correctNote(store.data().notes.first().id, " \n ", t0);
    store.pruneExpired(t0);
    // The archived note was last observed on 1 March, 8 days before t0, well inside the 30 days.
    EXPECT_EQ(store.purgeArchivedNotes(30, t0), 0);
    // One note created and last observed at the same moment covers a single calendar day, too
    // little for a pattern.
    EXPECT_FALSE(store.synthesizePattern("p", {store.data().notes.first().id}, 0.5, t0, utc).has_value());
    // The results are dropped on purpose: these reads are called to show that they do not save.
    store.residentMemory();
    store.exportText();
    store.shouldRunCleanup(t0);
    EXPECT_EQ(dir.read("memory.json"), original);
    EXPECT_EQ(dir.entries(), QStringList{"memory.json"});

    add(store, "new");
    const QJsonObject saved = readFile(dir);
    EXPECT_EQ(saved.value("version").toInt(), 2);
    // The stamp is the clock's time, 60 seconds after t0, although the note itself was dated t0.
    EXPECT_EQ(saved.value("updatedAt").toString(), Dates::toStore(clock.now()));
    EXPECT_EQ(saved.value("notes").toArray().size(), 3);
}

TEST(MemoryStoreWrites, StoreWithoutDirectoryNeverTouchesDisk)
{
    TempDir dir;
    FakeClock clock(t0);
    insideFolder(dir, [&] {
        MemoryStore store(QString(), clock);
        const QUuid a = addId(store, "one");
        // Reinforces "one", so this path through addNote is covered as well as the creating one.
        add(store, "ONE");
        store.correctNote(a, "two", t0);
        store.markCleanupRun(t0);
        store.deleteNote(a);
        store.deleteAll();
        EXPECT_EQ(store.data().updatedAt, t0); // saves still stamp the data
    });
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(MemoryStoreWrites, FailedSaveIsLoggedAndKeepsMemory)
{
    TempDir dir;
    // A file cannot be written where a folder of the same name stands, which makes the save fail
    // without touching permissions.
    QDir(dir.path()).mkdir("memory.json"); // a folder where the file should be
    FakeClock clock(t0);
    LogCapture log;
    MemoryStore store(dir.path(), clock);
    ASSERT_TRUE(add(store, "still here").has_value());
    // The failure reaches the log and not the return value of addNote, so outstanding saves must
    // finish before the log is read.
    JSONFileStore::waitForAllSaves();
    EXPECT_TRUE(log.contains("daror: failed to persist memory: "));
    EXPECT_EQ(store.data().notes.size(), 1);
}

TEST(MemoryStoreLoad, UndecodableFileIsMovedAsideAndMemoryStartsEmpty)
{
    TempDir dir;
    dir.write("memory.json", R"({"notes": [], "patterns": []})"); // no version
    FakeClock clock(t0);
    MemoryStore store(dir.path(), clock);
    EXPECT_TRUE(store.data().notes.isEmpty());
    EXPECT_EQ(store.data().version, 2);
    EXPECT_FALSE(dir.exists("memory.json"));
    // Exactly one entry shows that the file was renamed, not copied, and that starting empty
    // writes no replacement.
    ASSERT_EQ(dir.entries().size(), 1);
    EXPECT_TRUE(dir.entries().first().startsWith("memory.json.corrupt-"));
}

TEST(MemoryStoreNotes, CorrectDeleteAndList)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    const QUuid a = store
                        .addNote("old text", MemoryCategory::goals, MemoryKind::goal, MemorySource::systemObserved, 0.4,
                                 false, std::nullopt, t0)
                        ->id;
    add(store, "old text"); // count 2
    // A correction trims the new text and marks the note as the user's own word through source and
    // kind. Category, confidence, creation time and count stay as they were.
    store.correctNote(a, "  new text \n", t0.addDays(1));
    const MemoryNote* n = find(store, a);
    EXPECT_EQ(n->text, QStringLiteral("new text"));
    EXPECT_EQ(n->source, MemorySource::explicitUser);
    EXPECT_EQ(n->kind, MemoryKind::correction);
    EXPECT_EQ(n->lastObservedAt, t0.addDays(1));
    EXPECT_EQ(n->createdAt, t0);
    EXPECT_EQ(n->category, MemoryCategory::goals);
    EXPECT_EQ(n->confidence, 0.4);
    EXPECT_EQ(n->observationCount, 2);

    const QUuid archived = addId(store, "to archive");
    // The braces copy the note, so the argument does not point into the list that the clean-up
    // rewrites.
    store.applyCleanup({*find(store, a)}, {}, t0.addDays(1));
    EXPECT_EQ(store.allNotes(false).size(), 1);
    EXPECT_EQ(store.allNotes(true).size(), 2);
    EXPECT_EQ(store.allNotes(true).last().id, archived);

    // Notes and patterns share one id space.
    const QUuid b = addId(store, "b", t0.addDays(3));
    const auto pattern = store.synthesizePattern("pattern", {a, b}, 0.5, t0.addDays(3), utc);
    ASSERT_TRUE(pattern.has_value());
    // A pattern's id passed to deleteNote removes that pattern and leaves its evidence notes in
    // place.
    store.deleteNote(pattern->id);
    EXPECT_TRUE(store.allPatterns().isEmpty());
    EXPECT_NE(find(store, a), nullptr);
}

TEST(MemoryStoreNotes, PruneRemovesOnlyTemporaryNotesExpiredAtOrBeforeNow)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    const QDateTime at = t0.addDays(1);
    struct Case
    {
        const char* text;
        bool temporary;
        std::optional<QDateTime> expiry;
        bool kept;
    };
    // The cases sit one second either side of the limit: an expiry equal to now is over, one
    // second later is not. An expiry date on a note that is not temporary has no effect.
    const std::vector<Case> cases{{"expires now", true, at, false},
                                  {"expired", true, at.addSecs(-1), false},
                                  {"expires later", true, at.addSecs(1), true},
                                  {"temporary forever", true, std::nullopt, true},
                                  {"permanent with date", false, at.addSecs(-1), true}};
    for (const Case& c : cases)
        store.addNote(c.text, MemoryCategory::misc, MemoryKind::fact, MemorySource::systemObserved, std::nullopt,
                      c.temporary, c.expiry, t0);

    // The rendered text takes its time from the clock and pruning from its argument, so both are
    // set to the same moment. The text is taken before pruning, which shows that rendering hides
    // expired notes by itself.
    clock.set(at);
    const QString resident = store.residentMemory();
    store.pruneExpired(at);
    for (const Case& c : cases) {
        const bool present = std::any_of(store.data().notes.begin(), store.data().notes.end(),
                                         [&](const MemoryNote& n) { return n.text == QLatin1String(c.text); });
        EXPECT_EQ(present, c.kept) << c.text;
        // A note's line ends in a newline unless it is the last one, hence the two ways of finding
        // it.
        EXPECT_EQ(resident.contains(QLatin1String("- ") + c.text + "\n") || resident.endsWith(c.text), c.kept)
            << c.text;
    }
}

TEST(MemoryStorePatterns, PromotionNeedsTwoDaysAndReinforcementAddsOnlyNewEvidence)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    const QUuid a = addId(store, "studied at 7am", t0);
    const QUuid b = addId(store, "studied at 6am", t0.addSecs(3600));
    // Two notes an hour apart, at 10:00 and 11:00, still fall on one day, so they do not make a
    // pattern.
    EXPECT_FALSE(store.synthesizePattern("morning studier", {a, b}, 0.8, t0, utc).has_value());
    EXPECT_FALSE(store.synthesizePattern("morning studier", {a}, 0.8, t0, utc).has_value());

    add(store, "studied at 6am", t0.addDays(2)); // b reinforced on a later day, count 2
    const QUuid ghost = QUuid::createUuid();
    // The ghost id belongs to no note. It is kept in the source list in its given place and does
    // not block the pattern; a with count 1 and b with count 2 add up to 3.
    const auto created = store.synthesizePattern("  Morning studier \n", {b, ghost, a}, 0.8, t0.addDays(2), utc);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->text, QStringLiteral("Morning studier"));
    EXPECT_EQ(created->evidenceCount, 3);
    EXPECT_EQ(created->firstObservedAt, t0);
    EXPECT_EQ(created->lastObservedAt, t0.addDays(2));
    EXPECT_EQ(created->sourceNoteIDs, (QList<QUuid>{b, ghost, a}));

    const QUuid c = addId(store, "studied at 5am", t0.addDays(3));
    add(store, "studied at 5am", t0.addDays(3));
    const QDateTime later = t0.addDays(4);
    // The text matches after normalising, so the existing pattern is extended. a is already a
    // source and adds nothing; c, noted twice, takes the evidence from 3 to 5. Its repeated id is
    // still listed twice.
    const auto reinforced = store.synthesizePattern("MORNING studier", {a, c, c}, 0.1, later, utc);
    ASSERT_TRUE(reinforced.has_value());
    EXPECT_EQ(reinforced->id, created->id);
    EXPECT_EQ(reinforced->sourceNoteIDs, (QList<QUuid>{b, ghost, a, c, c}));
    EXPECT_EQ(reinforced->evidenceCount, 3 + 2);
    // This is the now argument, day 4, and not the day 3 on which c was last seen.
    EXPECT_EQ(reinforced->lastObservedAt, later);
    // The lower 0.1 does not pull the stored 0.8 down.
    EXPECT_EQ(reinforced->confidence, 0.8);
    EXPECT_EQ(store.allPatterns(), QList<PatternNote>{*reinforced});
}

TEST(MemoryStorePatterns, CalendarDaysAreTakenInTheGivenZone)
{
    // In UTC the times are 23:30 on the 9th and 00:30 on the 10th, two days. One hour further east
    // they become 00:30 and 01:30 on the 10th, a single day.
    MemoryNote late;
    late.createdAt = late.lastObservedAt = QDateTime(QDate(2025, 3, 9), QTime(23, 30), Qt::UTC);
    MemoryNote early = late;
    early.createdAt = early.lastObservedAt = QDateTime(QDate(2025, 3, 10), QTime(0, 30), Qt::UTC);
    EXPECT_TRUE(MemoryStore::canPromotePattern({late, early}, utc));
    EXPECT_FALSE(MemoryStore::canPromotePattern({late, early}, QTimeZone(3600)));
}

TEST(MemoryStoreResident, RendersSectionsInCategoryOrderWithMarksAndPatterns)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    EXPECT_EQ(store.residentMemory(), QString());
    EXPECT_TRUE(store.exportText().endsWith("\n\nNo memories yet."));

    add(store, "older goal", t0, MemoryCategory::goals);
    add(store, "newer goal", t0, MemoryCategory::goals);
    add(store, "likes tea", t0, MemoryCategory::preferences);
    const QUuid fixed = addId(store, "was wrong", t0, MemoryCategory::journeys);
    // A correction marks the line as one that overrides older notes, and the add below raises its
    // count to 2, which produces "(noted 2x)".
    store.correctNote(fixed, "is right", t0);
    add(store, "is right");
    addId(store, "gone", t0, MemoryCategory::history);
    // "gone" is the newest active note, so mid(1) hands over all the others and leaves it out.
    store.applyCleanup(store.allNotes(false).mid(1), {}, t0); // archives "gone"
    add(store, "soon over", t0, MemoryCategory::misc);
    // Expires at t0, which is also the clock's time, so it is hidden and its section gets no
    // heading.
    store.addNote("expired", MemoryCategory::aspirations, MemoryKind::fact, MemorySource::systemObserved, std::nullopt,
                  true, t0, t0);

    const QUuid e1 = addId(store, "e1", t0);
    const QUuid e2 = addId(store, "e2", t0.addDays(1));
    store.synthesizePattern("studies mornings", {e1, e2}, 0.666, t0, utc);

    // Sections without a visible note are left out, notes run newest first inside each one, and
    // patterns come last. The confidence 0.666 is rounded to two decimals, 0.67.
    EXPECT_EQ(store.residentMemory(),
              QStringLiteral("Preferences\n- likes tea\n\n"
                             "Goals\n- newer goal\n- older goal\n\n"
                             "Misc\n- e2\n- e1\n- soon over\n\n"
                             "Journeys\n- is right [user correction — overrides older notes] (noted 2x)\n\n"
                             "Patterns\n- studies mornings (evidence: 2, confidence: 0.67)"));

    MemoryStore patternsOnly(QString(), clock);
    const QUuid p1 = addId(patternsOnly, "p1", t0);
    const QUuid p2 = addId(patternsOnly, "p2", t0.addDays(1));
    patternsOnly.synthesizePattern("pat", {p1, p2}, 1, t0, utc);
    // With no notes given, p1 and p2 are archived, so the patterns section has to stand alone
    // without a leading blank line.
    patternsOnly.applyCleanup({}, patternsOnly.allPatterns(), t0);
    EXPECT_EQ(patternsOnly.residentMemory(), QStringLiteral("Patterns\n- pat (evidence: 2, confidence: 1.00)"));
}

TEST(MemoryStoreResident, BudgetSkipsWholeSectionsAndCountsCharacters)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    // Sections of 30, 15 and 14 characters (the last one has a two-code-unit "é").
    add(store, QString(16, 'p'), t0, MemoryCategory::preferences);         // "Preferences\n- " + 16
    add(store, QString(7, 'g'), t0, MemoryCategory::goals);                // "Goals\n- " + 7
    add(store, QStringLiteral("cafe\u0301s!!"), t0, MemoryCategory::misc); // "Misc\n- " + 7
    // Budget 48: 30 + 2 = 32 taken; 32 + 17 > 48 skipped; 32 + 16 = 48 taken.
    EXPECT_EQ(store.residentMemory(12), QStringLiteral("Preferences\n- pppppppppppppppp\n\nMisc\n- cafe\u0301s!!"));
    // 11 tokens are 44 characters. After the first section takes 32, the others need 17 and 16
    // more, so neither fits.
    EXPECT_EQ(store.residentMemory(11), QStringLiteral("Preferences\n- pppppppppppppppp"));
    // With 20 characters the first section is skipped whole, the second takes 15 + 2 = 17, and the
    // third no longer fits. A budget of 4 characters holds none of them.
    EXPECT_EQ(store.residentMemory(5), QStringLiteral("Goals\n- ggggggg"));
    EXPECT_EQ(store.residentMemory(1), QString());
}

TEST(MemoryStoreCleanup, EstimatesAndWhenACleanupIsDue)
{
    // Characters divided by four and rounded up: 5 give 2. Five accented letters are 10 code units
    // but 5 characters, so the answer is 2 and not 3.
    const std::vector<std::pair<QString, int>> estimates{
        {QString(), 0}, {"a", 1}, {"abcd", 1}, {"abcde", 2}, {QStringLiteral("e\u0301").repeated(5), 2}};
    for (const auto& [text, tokens] : estimates)
        EXPECT_EQ(MemoryStore::estimateTokens(text), tokens) << text.toStdString();

    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    add(store, QString(22000 - 7, 'a')); // "Misc\n- " + text: 22000 characters
    EXPECT_EQ(store.residentTokenEstimate(), 5500);
    EXPECT_TRUE(store.isBelowSoftThreshold());
    // No clean-up has run yet, but the text is still under the soft threshold, and that alone
    // rules one out.
    EXPECT_FALSE(store.shouldRunCleanup(t0));
    // Records the time and the present estimate; later growth is measured from that figure.
    store.markCleanupRun(t0);
    EXPECT_EQ(store.data().lastCleanupTokenCount, 5500);
    EXPECT_EQ(store.data().lastCleanupAt, t0);

    add(store, QString(5998 - 8, 'g'), t0, MemoryCategory::goals); // 22000 + 2 + 5998 = 28000
    EXPECT_EQ(store.residentTokenEstimate(), 7000);
    EXPECT_FALSE(store.isBelowSoftThreshold());
    EXPECT_FALSE(store.shouldRunCleanup(t0)); // 7000 - 5500 < 2000
    // Holds the same 7000 tokens as the store above, but with no earlier run the growth counts
    // from 0, so a clean-up is due.
    MemoryStore fresh(QString(), clock);
    add(fresh, QString(28000 - 7, 'a'));
    EXPECT_TRUE(fresh.shouldRunCleanup(t0)); // 7000 - 0 >= 2000

    // The estimate is of the text within the hard cap: it reaches 10000 only at 39997 or 39998 characters.
    MemoryStore full(QString(), clock);
    // Each section costs its length plus 2, the first included: 39998 + 2 = 40000 just fits 10000
    // tokens of four characters.
    add(full, QString(39998 - 7, 'a'));
    EXPECT_EQ(full.residentTokenEstimate(), 10000);
    EXPECT_TRUE(full.shouldRunCleanup(t0));
    // A clean-up that left memory at the cap is not due again until memory has grown by the interval.
    full.markCleanupRun(t0);
    EXPECT_EQ(full.data().lastCleanupTokenCount, 10000);
    EXPECT_FALSE(full.shouldRunCleanup(t0));
    MemoryStore over(QString(), clock);
    // One character more makes 40001, so the whole section is skipped and the rendered text is
    // empty.
    add(over, QString(39999 - 7, 'a'));
    EXPECT_EQ(over.residentTokenEstimate(), 0);
    // A section too large for the budget reaches no prompt: a clean-up is due even though the estimate is 0.
    // Once one ran and could not shrink it, the next waits until the whole text has grown by the interval.
    EXPECT_TRUE(over.shouldRunCleanup(t0));
    over.markCleanupRun(t0);
    // Taken from the whole text, 39999 / 4 rounded up, and not from the estimate of 0. Otherwise
    // the clean-up would be due again at once.
    EXPECT_EQ(over.data().lastCleanupTokenCount, 10000);
    EXPECT_FALSE(over.shouldRunCleanup(t0));
    // The whole text grows to 39999 + 2 + 7998 = 47999 characters, or 12000 tokens, which is 2000
    // above the recorded 10000.
    add(over, QString(7998 - 8, 'g'), t0, MemoryCategory::goals); // 2000 tokens more, in a section of its own
    EXPECT_TRUE(over.shouldRunCleanup(t0));
}

TEST(MemoryStoreCleanup, ApplyKeepsExplicitNotesArchivesOthersAndPurgesOldArchives)
{
    TempDir dir;
    FakeClock clock(t0);
    MemoryStore store(dir.path(), clock);
    const QDateTime old = t0.addDays(-40);
    const QUuid said =
        add(store, "user said this", old, MemoryCategory::misc, MemoryKind::fact, MemorySource::explicitUser)->id;
    const QUuid stale = addId(store, "stale inference", old);
    const QUuid recent = addId(store, "recent inference", t0.addDays(-10));
    const QUuid replaced = addId(store, "Replaced  note", t0);
    const QUuid e = addId(store, "evidence", t0.addDays(-2));
    // The evidence lies 10 and 2 days back, so the pattern is created; the later check that
    // patterns are gone depends on it.
    store.synthesizePattern("a pattern", {e, recent}, 0.5, t0, utc);

    // Has a new id and different case and spacing, so the old note can be matched by its
    // normalised text alone.
    MemoryNote given;
    given.id = QUuid::createUuid();
    given.text = QStringLiteral("replaced note");
    given.createdAt = given.lastObservedAt = t0;
    // The old explicit note stays active although it is not in the given list. The replaced note
    // is dropped instead of archived, and the empty pattern list replaces the stored one.
    store.applyCleanup({given}, {}, t0);

    QList<QUuid> ids;
    for (const MemoryNote& n : store.data().notes)
        ids << n.id;
    EXPECT_EQ(ids, (QList<QUuid>{given.id, said, e, recent})); // given, explicit, then archived in order
    EXPECT_FALSE(ids.contains(stale));                         // archived and 40 days old: purged
    EXPECT_FALSE(ids.contains(replaced));                      // the given note took its place
    EXPECT_EQ(find(store, said)->status, MemoryStatus::active);
    EXPECT_EQ(find(store, recent)->status, MemoryStatus::archived);
    EXPECT_TRUE(store.allPatterns().isEmpty());
    EXPECT_EQ(store.data().lastCleanupAt, t0);

    // The file holds the state after the purge.
    const QJsonObject saved = readFile(dir);
    EXPECT_EQ(saved.value("notes").toArray().size(), 4);
    EXPECT_EQ(saved.value("lastCleanupAt").toString(), Dates::toStore(t0));

    // Exactly 30 days old is kept; a second older goes.
    const QDateTime now = find(store, recent)->lastObservedAt.addDays(30);
    EXPECT_EQ(store.purgeArchivedNotes(30, now), 0);
    EXPECT_EQ(store.purgeArchivedNotes(30, now.addSecs(1)), 1);
    EXPECT_EQ(find(store, recent), nullptr);
}

TEST(MemoryStoreExport, HeaderTimeToTheSecondAndDeleteAllLeavesAnEmptyFile)
{
    TempDir dir;
    // The 640 ms are cut off in the header, not rounded up to 56.
    FakeClock clock(QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55, 640), Qt::UTC));
    MemoryStore store(dir.path(), clock);
    add(store, "likes tea", t0, MemoryCategory::preferences);
    // Fills the clean-up fields so that deleteAll has something to clear; neither of them may
    // appear among the saved keys.
    store.markCleanupRun(t0);
    EXPECT_EQ(store.exportText(), QStringLiteral("Quillmere — Memory Export\n\nExported: 2025-03-09T14:07:55Z\n\n"
                                                 "Preferences\n- likes tea"));

    store.deleteAll();
    const QJsonObject saved = readFile(dir);
    EXPECT_EQ(saved.keys(), (QStringList{"notes", "patterns", "updatedAt", "version"}));
    EXPECT_EQ(saved.value("version").toInt(), 2);
    EXPECT_TRUE(saved.value("notes").toArray().isEmpty());
}

TEST(MemoryStoreNormalize, CaseAndWhiteSpaceOnly)
{
    // Letters become lower case, each run of white space becomes one space, line separators such
    // as U+2028 included, and the ends are trimmed. Punctuation stays and keeps texts apart.
    EXPECT_EQ(MemoryStore::normalizeText(QStringLiteral("  Hello,\n\tWORLD \u2028 again\r\n")),
              QStringLiteral("hello, world again"));
    EXPECT_EQ(MemoryStore::normalizeText(QStringLiteral(" \n ")), QString());
    EXPECT_NE(MemoryStore::normalizeText("a, b"), MemoryStore::normalizeText("a b"));
}

} // namespace
