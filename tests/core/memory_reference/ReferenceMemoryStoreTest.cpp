/*
 * Exercises a store that files items under dotted section paths and saves its whole state to
 * reference.json after a change. Built-in sections are there from the start; a custom one must be
 * proposed and then confirmed before upsertItem accepts items for it. An item with the same path
 * and normalised title replaces the old one in place, and search has to follow each such change.
 * The expectWrite and expectNoWrite helpers put marker bytes in the file before an action, which
 * reveals a save even if the state is the same. An empty directory string gives a store that stays
 * in memory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include "memory/ReferenceMemoryStore.h"
#include "storage/JSONFileStore.h"
#include "support/TempDir.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

const QString fileName = QStringLiteral("reference.json");
// Not valid JSON, so it cannot be mistaken for a saved state. It is written after a store has
// loaded, since a store opened on it would move the file aside.
const QByteArray sentinel = "untouched";

// The minute must lie between 0 and 59, or QTime is invalid. Tests use it as a simple order of
// age.
QDateTime at(int minute)
{
    return QDateTime(QDate(2025, 3, 9), QTime(12, minute), Qt::UTC);
}

// Each call makes a new id, so two items built from the same arguments are not equal. Without a
// summary the title is repeated in it, which matters for searches, and both dates are the same
// minute.
ReferenceItem makeItem(const QString& path, const QString& title, int minute, const QString& summary = QString(),
                       std::map<QString, JSONValue> details = {})
{
    return ReferenceItem{Uuids::make(),
                         path,
                         title,
                         summary.isEmpty() ? title + QStringLiteral(" notes") : summary,
                         std::move(details),
                         QStringLiteral("librarian"),
                         at(minute),
                         at(minute)};
}

// The order is kept, because the tests check sorting and merging by comparing these lists.
QStringList titlesOf(const QList<ReferenceItem>& items)
{
    QStringList out;
    for (const ReferenceItem& item : items)
        out.append(item.title);
    return out;
}

QStringList titlesOf(const QList<ReferenceSearchResult>& results)
{
    QStringList out;
    for (const ReferenceSearchResult& r : results)
        out.append(r.item.title);
    return out;
}

QStringList pathsOf(const QList<ReferenceSectionMeta>& sections)
{
    QStringList out;
    for (const ReferenceSectionMeta& s : sections)
        out.append(s.path);
    return out;
}

QJsonObject fileObject(const TempDir& dir)
{
    return QJsonDocument::fromJson(dir.read(fileName)).object();
}

// Replaces the file with bytes no save would produce, runs `action`, and checks the bytes survived.
void expectNoWrite(const TempDir& dir, const std::function<void()>& action, const char* what)
{
    dir.write(fileName, sentinel);
    action();
    EXPECT_EQ(dir.read(fileName), sentinel) << what;
}

// Runs `action` and checks the file now holds the store's whole state.
void expectWrite(const TempDir& dir, const ReferenceMemoryStore& store, const std::function<void()>& action,
                 const char* what)
{
    dir.write(fileName, sentinel);
    action();
    // Stops here if nothing was saved, because decoding the marker would just report a second,
    // misleading failure.
    ASSERT_NE(dir.read(fileName), sentinel) << what;
    // Decodes the file again and compares everything, so a save that left out part of the state is
    // caught too.
    EXPECT_EQ(Json::decode<ReferenceMemoryData>(fileObject(dir)), store.data()) << what;
}

TEST(ReferenceMemoryStore, NewStoreHasTheBuiltInsAndWritesNothing)
{
    TempDir dir;
    LogCapture log;
    ReferenceMemoryStore store(dir.path());

    const QList<ReferenceSectionMeta>& fixed = ReferenceMemoryStore::fixedSections();
    // Fatal on a mismatch because the lines below index into the list.
    ASSERT_EQ(fixed.size(), 25);
    EXPECT_EQ(fixed.first(), (ReferenceSectionMeta{"academics.courses", "Courses",
                                                   "Enrolled courses, codes, and status.", false, true}));
    EXPECT_EQ(fixed.at(10), (ReferenceSectionMeta{"projects.tessaline", "Tessaline",
                                                  "This app's project notes and decisions.", false, true}));
    EXPECT_EQ(fixed.at(22),
              (ReferenceSectionMeta{"calendar.events", "Calendar events",
                                    "Upcoming calendar events, synced from your iCalendar calendars.", false, true}));
    EXPECT_EQ(fixed.last(), (ReferenceSectionMeta{"misc", "Misc reference",
                                                  "Reference information that fits nowhere else.", false, true}));
    const QStringList fixedPaths = pathsOf(fixed);
    // A set drops duplicates, so 25 entries mean that no two built-ins share a path.
    EXPECT_EQ(QSet<QString>(fixedPaths.begin(), fixedPaths.end()).size(), 25);
    for (const ReferenceSectionMeta& s : fixed)
        EXPECT_TRUE(s.confirmed && !s.isCustom) << s.path.toStdString();

    EXPECT_EQ(store.data().version, 1);
    EXPECT_EQ(store.data().sections, fixed);
    EXPECT_TRUE(store.data().items.isEmpty());
    EXPECT_TRUE(store.proposedSections().isEmpty());

    // The table is sorted by path, unlike the section list, which keeps its own order.
    const MemoryTableOfContents toc = store.tableOfContents();
    ASSERT_EQ(toc.entries.size(), 25);
    QStringList paths;
    for (const TOCEntry& e : toc.entries) {
        paths.append(e.path);
        EXPECT_EQ(e.itemCount, 0);
        EXPECT_FALSE(e.lastUpdatedAt.has_value());
    }
    QStringList sorted = paths;
    sorted.sort();
    EXPECT_EQ(paths, sorted);
    // All sections are empty, and with both flags off such sections are not listed, so a fixed
    // sentence takes the place of the list.
    EXPECT_EQ(toc.compactText(false, false), QStringLiteral("(reference memory is empty)"));

    // Reads and refused changes leave the disk alone.
    store.readSection("misc");
    store.search("anything", std::nullopt, 5);
    // Three refusals follow: an item for an unknown section, the rejection of a built-in one, and
    // a deletion that matches no item.
    store.upsertItem(makeItem("nowhere", "X", 1));
    store.rejectSection("misc");
    store.deleteItems("academics");
    // Not even an empty file is created; the built-ins exist in memory until the first real
    // change.
    EXPECT_TRUE(dir.entries().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(ReferenceMemoryStore, NewStoreListsEveryBuiltInSectionWordForWord)
{
    // What the list tool shows the model for a fresh store: the built-ins in code-point order of their paths
    // (professorRatings before professors), each with its exact title and summary.
    ReferenceMemoryStore store{QString()};
    // Upper-case R (82) sorts before lower-case s (115), which explains the order of the two
    // professor sections. A section without items shows a dash in place of its update time.
    EXPECT_EQ(store.tableOfContents().compactText(true, true),
              QStringLiteral("- academics.academicPolicies — Academic policies (0 items, updated —): "
                             "Grading, attendance, and course policies.\n"
                             "- academics.assignments — Assignments (0 items, updated —): "
                             "Assignment briefs, requirements, and status.\n"
                             "- academics.courses — Courses (0 items, updated —): "
                             "Enrolled courses, codes, and status.\n"
                             "- academics.deadlines — Deadlines (0 items, updated —): "
                             "Due dates and submission details.\n"
                             "- academics.exams — Exams (0 items, updated —): "
                             "Exam dates, coverage, and format.\n"
                             "- academics.importantDates — Important dates (0 items, updated —): "
                             "Academic calendar dates that matter.\n"
                             "- academics.professorRatings — Professor ratings (0 items, updated —): "
                             "Ratings, difficulty, and teaching-style notes.\n"
                             "- academics.professors — Professors (0 items, updated —): "
                             "Professor notes and course associations.\n"
                             "- academics.studyMaterials — Study materials (0 items, updated —): "
                             "Resources, guides, and links.\n"
                             "- calendar.events — Calendar events (0 items, updated —): "
                             "Upcoming calendar events, synced from your iCalendar calendars.\n"
                             "- calendar.reminders — Reminders (0 items, updated —): "
                             "Incomplete reminders, synced from your iCalendar task lists.\n"
                             "- decisions — Decisions (0 items, updated —): "
                             "Personal decisions and their reasoning.\n"
                             "- learning.goals — Learning goals (0 items, updated —): "
                             "What the user is currently learning.\n"
                             "- learning.progress — Learning progress (0 items, updated —): "
                             "Concepts grasped, milestones reached.\n"
                             "- learning.struggles — Learning struggles (0 items, updated —): "
                             "Recurring sticking points and misconceptions.\n"
                             "- misc — Misc reference (0 items, updated —): "
                             "Reference information that fits nowhere else.\n"
                             "- people — People (0 items, updated —): "
                             "People the user mentions and related context.\n"
                             "- projects.decisions — Project decisions (0 items, updated —): "
                             "Cross-project technical and product decisions.\n"
                             "- projects.drovel — Drovel (0 items, updated —): "
                             "Drovel project notes and decisions.\n"
                             "- projects.milestones — Milestones (0 items, updated —): "
                             "Project milestones and shipping targets.\n"
                             "- projects.openQuestions — Open questions (0 items, updated —): "
                             "Unresolved project questions.\n"
                             "- projects.techArchitecture — Technical architecture (0 items, updated —): "
                             "Architecture notes across projects.\n"
                             "- projects.tessaline — Tessaline (0 items, updated —): "
                             "This app's project notes and decisions.\n"
                             "- routines — Routines (0 items, updated —): "
                             "Recurring routines and schedules.\n"
                             "- rules — Rules reference (0 items, updated —): "
                             "Reference notes about accountability rules."));
}

TEST(ReferenceMemoryStore, InMemoryStoreNeverTouchesTheDisk)
{
    TempDir dir;
    const QString previous = QDir::currentPath();
    // A store that wrongly used a relative path would leave its file here, where the entry check
    // below finds it.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    LogCapture log;
    {
        // The inner block destroys the store before the old directory is restored, so a write at
        // destruction would also land in the watched folder.
        ReferenceMemoryStore store{QString()};
        ASSERT_TRUE(store.proposeSection("hobbies", "Hobbies", "Pastimes.").has_value());
        store.confirmSection("hobbies");
        ASSERT_TRUE(store.upsertItem(makeItem("hobbies", "Chess", 1)).has_value());
        // The item goes but the custom section stays; deleteAll is what removes it.
        EXPECT_EQ(store.deleteItems("hobbies"), 1);
        store.deleteAll();
        EXPECT_EQ(store.data().sections, ReferenceMemoryStore::fixedSections());
    }
    QDir::setCurrent(previous);
    EXPECT_TRUE(dir.entries().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(ReferenceMemoryStore, LoadMergesMissingBuiltInsWithoutWriting)
{
    TempDir dir;
    QJsonArray sections;
    for (const ReferenceSectionMeta& s : ReferenceMemoryStore::fixedSections()) {
        // Leaves out one built-in and renames another, so the load has one to add and one to
        // respect.
        if (s.path == QLatin1String("misc"))
            continue;
        ReferenceSectionMeta copy = s;
        if (s.path == QLatin1String("people"))
            copy.title = QStringLiteral("Friends and family");
        sections.append(Json::encode(copy));
    }
    const ReferenceItem kept = makeItem("people", "Ada", 3);
    // The version is above the signed 32-bit range, so a narrow integer anywhere on the way would
    // change it.
    const QJsonObject file{
        {"version", 3000000000.0}, {"items", QJsonArray{Json::encode(kept)}}, {"sections", sections}};
    const QByteArray bytes = QJsonDocument(file).toJson();
    dir.write(fileName, bytes);

    ReferenceMemoryStore store(dir.path());
    const QList<ReferenceSectionMeta> loaded = store.data().sections;
    ASSERT_EQ(loaded.size(), 25);
    // The 24 stored sections keep their order and the missing one is appended, which is also its
    // usual place.
    EXPECT_EQ(loaded.last(), ReferenceMemoryStore::fixedSections().last());
    // A stored section wins over the built-in with the same path, so its changed title survives
    // the load.
    EXPECT_EQ(loaded.at(15).title, QStringLiteral("Friends and family"));
    EXPECT_EQ(store.allItems(), QList<ReferenceItem>{kept});
    // Merging happens in memory alone; opening a file must not rewrite it.
    EXPECT_EQ(dir.read(fileName), bytes);

    // The next change writes the merged sections and keeps the version as loaded.
    store.upsertItem(makeItem("misc", "Wifi", 4));
    const QJsonObject written = fileObject(dir);
    EXPECT_EQ(written.value("version").toInteger(), 3000000000);
    EXPECT_EQ(written.value("sections").toArray().size(), 25);
    EXPECT_EQ(Json::decode<ReferenceMemoryData>(written), store.data());
}

TEST(ReferenceMemoryStore, UndecodableFilesAreMovedAsideAndTheStoreStartsFresh)
{
    const QJsonObject valid{
        {"version", 1}, {"items", QJsonArray{Json::encode(makeItem("misc", "A", 1))}}, {"sections", QJsonArray{}}};
    // Both broken files start as copies of a complete one, so a single missing key is enough to
    // refuse the file.
    QJsonObject badItem = valid;
    QJsonObject item = Json::encode(makeItem("misc", "B", 1)).toObject();
    item.remove("source");
    badItem.insert("items", QJsonArray{item});
    QJsonObject badSection = valid;
    badSection.insert("sections", QJsonArray{QJsonObject{{"path", "x"}, {"title", "X"}}});

    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"not JSON", "{ nope"},
        {"no version", QJsonDocument(QJsonObject{{"items", QJsonArray{}}, {"sections", QJsonArray{}}}).toJson()},
        {"no items", QJsonDocument(QJsonObject{{"version", 1}, {"sections", QJsonArray{}}}).toJson()},
        {"no sections", QJsonDocument(QJsonObject{{"version", 1}, {"items", QJsonArray{}}}).toJson()},
        {"item without source", QJsonDocument(badItem).toJson()},
        {"section without flags", QJsonDocument(badSection).toJson()},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps files moved aside earlier out of the entry count.
        TempDir dir;
        dir.write(fileName, c.bytes);
        ReferenceMemoryStore store(dir.path());
        EXPECT_TRUE(store.allItems().isEmpty()) << c.name;
        EXPECT_EQ(store.data().sections, ReferenceMemoryStore::fixedSections()) << c.name;
        // One entry means the bad file was renamed and the fresh state was not saved over it.
        const QStringList entries = dir.entries();
        ASSERT_EQ(entries.size(), 1) << c.name;
        EXPECT_TRUE(entries.first().startsWith("reference.json.corrupt-")) << c.name;
    }
}

TEST(ReferenceMemoryStore, UpsertMergesByPathAndNormalisedTitle)
{
    TempDir dir;
    ReferenceMemoryStore store(dir.path());
    // The neighbours before and after make it visible that a merge keeps the item's position.
    const ReferenceItem before = makeItem("academics.courses", "Calculus II", 1);
    const ReferenceItem first = makeItem("academics.courses", "Linear Algebra", 2, "MATH 221",
                                         {{"code", JSONValue::string("M221")}, {"room", JSONValue::string("B2")}});
    const ReferenceItem after = makeItem("academics.courses", "Physics", 3);
    for (const ReferenceItem& item : {before, first, after})
        ASSERT_EQ(store.upsertItem(item), item);

    // Case and the double space disappear in the normalised title, so this meets the earlier
    // "Linear Algebra".
    ReferenceItem second =
        makeItem("academics.courses", "linear  algebra", 9, "MATH 221, spring", {{"credits", JSONValue::number(4)}});
    second.source = QStringLiteral("canvas_sync");
    second.createdAt = at(8);
    // The merged item keeps the old id and creation time, at(2) and not at(8). The rest comes from
    // the new item, and its details replace the old ones as a whole, so code and room are gone.
    ReferenceItem expected = second;
    expected.id = first.id;
    expected.createdAt = first.createdAt;

    expectWrite(
        dir, store, [&] { EXPECT_EQ(store.upsertItem(second), expected); }, "merge");
    EXPECT_EQ(store.allItems(), (QList<ReferenceItem>{before, expected, after}));

    // The old title and details no longer match; the new ones do.
    EXPECT_TRUE(store.search("M221", std::nullopt, 10).isEmpty());
    // Keys and values of details are both searched, and the number 4 is found as the text "4".
    EXPECT_EQ(titlesOf(store.search("credits 4", std::nullopt, 10)), QStringList{"linear  algebra"});

    // Same title in another section is another item.
    ASSERT_TRUE(store.upsertItem(makeItem("academics.exams", "Linear Algebra", 4)).has_value());
    EXPECT_EQ(store.allItems().size(), 4);
    // A comma is not white space: another item.
    ASSERT_TRUE(store.upsertItem(makeItem("academics.courses", "Linear, Algebra", 5)).has_value());
    EXPECT_EQ(store.items("academics.courses").size(), 4);
}

TEST(ReferenceMemoryStore, SectionLifecycle)
{
    TempDir dir;
    LogCapture log;
    ReferenceMemoryStore store(dir.path());
    const ReferenceItem chess = makeItem("hobbies", "Chess", 1);

    // Refused proposals and upserts change nothing; no file appears.
    EXPECT_FALSE(store.proposeSection("people", "People again", "dup").has_value());
    EXPECT_FALSE(store.upsertItem(chess).has_value());
    EXPECT_FALSE(dir.exists(fileName));

    std::optional<ReferenceSectionMeta> proposed;
    expectWrite(
        dir, store, [&] { proposed = store.proposeSection("hobbies", " Hobbies ", "Pastimes."); }, "propose");
    // The title keeps its spaces, as proposing does not trim it. The last two values say custom
    // and not yet confirmed.
    EXPECT_EQ(proposed, (ReferenceSectionMeta{"hobbies", " Hobbies ", "Pastimes.", true, false}));
    EXPECT_EQ(store.data().sections.last(), *proposed);
    EXPECT_EQ(store.proposedSections(), QList<ReferenceSectionMeta>{*proposed});
    // The proposed section is the 26th in the data but is missing from the table and cannot be
    // read until it is confirmed.
    EXPECT_EQ(store.tableOfContents().entries.size(), 25);
    EXPECT_FALSE(store.readSection("hobbies").has_value());

    expectNoWrite(
        dir,
        [&] {
            // A path that is still waiting for confirmation counts as taken too.
            EXPECT_FALSE(store.proposeSection("hobbies", "Again", "x").has_value());
            EXPECT_FALSE(store.upsertItem(chess).has_value());
            store.confirmSection("unknown");
            store.rejectSection("misc");
            store.rejectSection("unknown");
            store.deleteItem(Uuids::make());
            EXPECT_EQ(store.deleteItems("unknown"), 0);
        },
        "refused changes");
    EXPECT_FALSE(store.items("hobbies").size());
    EXPECT_EQ(store.data().sections.size(), 26);

    expectWrite(
        dir, store, [&] { store.confirmSection("hobbies"); }, "confirm");
    EXPECT_TRUE(store.proposedSections().isEmpty());
    EXPECT_EQ(store.upsertItem(chess), chess);
    const ReferenceItem openings = makeItem("hobbies.chess", "Openings", 2);
    store.items("hobbies.chess"); // no section needed to read items
    // Items of a sub-path need their own section to be filed; put one there by hand-editing.
    {
        // Works on a copy and saves it directly, past the store's checks. The open store does not
        // notice, so the file has to be loaded by a second one.
        ReferenceMemoryData data = store.data();
        data.items.append(openings);
        JSONFileStore(dir.file(fileName)).save(data);
    }
    ReferenceMemoryStore reopened(dir.path());
    EXPECT_EQ(reopened.items("hobbies.chess"), QList<ReferenceItem>{openings});
    ASSERT_TRUE(reopened.readSection("hobbies").has_value());
    // Reading a section takes items of exactly that path; the item under hobbies.chess is not
    // included.
    EXPECT_EQ(reopened.readSection("hobbies")->items, QList<ReferenceItem>{chess});

    // A confirmed custom section can still be rejected. Its own items go with it, but the item
    // under the sub-path stays, unlike with deleteItems, which also takes sub-paths.
    expectWrite(
        dir, reopened, [&] { reopened.rejectSection("hobbies"); }, "reject");
    EXPECT_EQ(reopened.data().sections, ReferenceMemoryStore::fixedSections());
    EXPECT_EQ(reopened.allItems(), QList<ReferenceItem>{openings});
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(ReferenceMemoryStore, ReadSectionAndItemsListNewestFirst)
{
    ReferenceMemoryStore store{QString()};
    const ReferenceItem early = makeItem("people", "Ada", 1);
    const ReferenceItem late = makeItem("people", "Grace", 5);
    // Has the same time as "Ada" and was added later, so the two must keep the order in which they
    // were added.
    const ReferenceItem tie = makeItem("people", "Alan", 1);
    for (const ReferenceItem& item : {early, late, tie})
        store.upsertItem(item);

    const std::optional<ReferenceSection> section = store.readSection("people");
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(section->meta, ReferenceMemoryStore::fixedSections().at(15));
    EXPECT_EQ(titlesOf(section->items), (QStringList{"Grace", "Ada", "Alan"}));
    EXPECT_EQ(store.items("people"), section->items);
    // allItems gives stored order and not newest first, so callers cannot swap it for items().
    EXPECT_EQ(titlesOf(store.allItems()), (QStringList{"Ada", "Grace", "Alan"}));

    // One table: iterators of two copies of it would bound no range.
    const MemoryTableOfContents toc = store.tableOfContents();
    // The iterator can be dereferenced unchecked because this built-in section is listed in any
    // case.
    const TOCEntry people = *std::find_if(toc.entries.cbegin(), toc.entries.cend(),
                                          [](const TOCEntry& e) { return e.path == QLatin1String("people"); });
    EXPECT_EQ(people.itemCount, 3);
    // The newest of the three item times, not that of the last item added.
    EXPECT_EQ(people.lastUpdatedAt, at(5));
    EXPECT_FALSE(store.readSection("nobody").has_value());
}

TEST(ReferenceMemoryStore, DeleteItemsTakesSubPathsButNotLookAlikes)
{
    TempDir dir;
    ReferenceMemoryStore store(dir.path());
    // Begins with the same letters but has no dot after them, so a plain prefix test would wrongly
    // delete its item.
    store.proposeSection("academicsExtra", "Extra", "x");
    store.confirmSection("academicsExtra");
    for (const ReferenceItem& item :
         {makeItem("academics.courses", "A", 1), makeItem("academicsExtra", "B", 2),
          makeItem("academics.deadlines", "C", 3), makeItem("misc", "D", 4), makeItem("academics.courses", "E", 5)})
        store.upsertItem(item);

    // A, C and E lie under academics, in two different sections, so one call removes 3.
    expectWrite(
        dir, store, [&] { EXPECT_EQ(store.deleteItems("academics"), 3); }, "deleteItems");
    EXPECT_EQ(titlesOf(store.allItems()), (QStringList{"B", "D"}));
    // The search index follows removals.
    EXPECT_EQ(titlesOf(store.search("d", std::nullopt, 10)), QStringList{"D"});
    expectNoWrite(
        dir, [&] { EXPECT_EQ(store.deleteItems("academics"), 0); }, "nothing left to delete");

    // Removing B, the first item, moves D from position 1 to 0. The search afterwards fails if the
    // index still uses the old positions.
    const QUuid id = store.allItems().first().id;
    expectWrite(
        dir, store, [&] { store.deleteItem(id); }, "deleteItem");
    EXPECT_EQ(titlesOf(store.allItems()), QStringList{"D"});
    EXPECT_EQ(titlesOf(store.search("d", std::nullopt, 10)), QStringList{"D"});
}

TEST(ReferenceMemoryStore, SearchMatchesEveryTermInTitleSummaryAndDetails)
{
    ReferenceMemoryStore store{QString()};
    // Takes part in the path filter cases: a filter on "projects" must not let it through.
    store.proposeSection("projectsX", "Look-alike", "Shares the letters, not the path.");
    store.confirmSection("projectsX");
    store.upsertItem(makeItem("academics.courses", "Calculus II", 1, "Integrals and series"));
    // The boolean matters: true is searched as the word "yes", which the "final yes" case relies
    // on.
    store.upsertItem(makeItem("projects.decisions", "Storage", 2, "Use JSON files",
                              {{"decidedBy", JSONValue::string("Team")}, {"final", JSONValue::boolean(true)}}));
    store.upsertItem(makeItem("projects.milestones", "Beta", 3, "Ship the beta"));
    store.upsertItem(makeItem("projectsX", "Beta notes", 4, "Not a project sub-path"));
    // The line break falls between two words, and since each term is looked for separately, "is
    // on" still matches.
    store.upsertItem(makeItem("misc", "Wifi", 5, "Password is\non the fridge"));

    // A term may match part of a word ("calc"), but all terms must be found in the same item, so
    // "calculus json" finds nothing. Hits come newest first, which puts "Beta notes" (minute 4)
    // before "Beta" (minute 3).
    const struct
    {
        const char* query;
        // No value and an empty list both mean no restriction. A path includes its sub-paths and
        // is compared with its case, so "Projects" matches nothing.
        std::optional<QStringList> paths;
        // Limits of 0 and below are treated as 1, so the newest hit is still returned.
        int limit;
        QStringList expected;
    } cases[] = {
        {"", std::nullopt, 10, {}},
        {" \n\t ", std::nullopt, 10, {}},
        {"calc", std::nullopt, 10, {"Calculus II"}},
        {"  CALCULUS   ii ", std::nullopt, 10, {"Calculus II"}},
        {"calculus json", std::nullopt, 10, {}},
        {"academics", std::nullopt, 10, {}}, // the path is not searched
        {"decidedby team", std::nullopt, 10, {"Storage"}},
        {"final yes", std::nullopt, 10, {"Storage"}},
        {"is on", std::nullopt, 10, {"Wifi"}},
        {"beta", std::nullopt, 10, {"Beta notes", "Beta"}},
        {"beta", std::nullopt, 0, {"Beta notes"}},
        {"beta", std::nullopt, -3, {"Beta notes"}},
        {"beta", QStringList{}, 10, {"Beta notes", "Beta"}},
        {"beta", QStringList{"projects"}, 10, {"Beta"}},
        {"s", QStringList{"projects", "academics.courses"}, 10, {"Beta", "Storage", "Calculus II"}},
        {"beta", QStringList{"Projects"}, 10, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titlesOf(store.search(QString::fromUtf8(c.query), c.paths, c.limit)), c.expected) << c.query;

    // The title comes from the section the item is filed under and not from the item's path.
    const QList<ReferenceSearchResult> hits = store.search("storage", std::nullopt, 5);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.first().sectionTitle, QStringLiteral("Project decisions"));
}

TEST(ReferenceMemoryStore, SearchReportsThePathForItemsWithoutASection)
{
    TempDir dir;
    ReferenceMemoryData data;
    data.items = {makeItem("orphans.lost", "Umbrella", 1)};
    data.sections = {ReferenceSectionMeta{"draft", "Draft", "d", true, false}};
    data.items.append(makeItem("draft", "Umbrella stand", 2));
    // Saved directly because upsertItem would refuse both items: one path has no section and the
    // other's is not confirmed.
    JSONFileStore(dir.file(fileName)).save(data);

    ReferenceMemoryStore store(dir.path());
    const QList<ReferenceSearchResult> hits = store.search("umbrella", std::nullopt, 5);
    // Loading keeps items whose section is missing; they stay searchable instead of being dropped.
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits.at(0).sectionTitle, QStringLiteral("Draft")); // unconfirmed sections still name their items
    EXPECT_EQ(hits.at(1).sectionTitle, QStringLiteral("orphans.lost"));
}

TEST(ReferenceMemoryStore, DeleteAllRestoresExactlyTheBuiltIns)
{
    TempDir dir;
    QJsonArray sections;
    // Renames a built-in and stores version 3, so that both have something to be reset from.
    for (ReferenceSectionMeta s : ReferenceMemoryStore::fixedSections()) {
        if (s.path == QLatin1String("people"))
            s.title = QStringLiteral("Friends");
        sections.append(Json::encode(s));
    }
    dir.write(fileName,
              QJsonDocument(QJsonObject{{"version", 3}, {"items", QJsonArray{}}, {"sections", sections}}).toJson());
    ReferenceMemoryStore store(dir.path());
    // One section stays a proposal and the other is confirmed and filled, so both kinds have to
    // disappear.
    store.proposeSection("hobbies", "Hobbies", "h");
    store.proposeSection("pets", "Pets", "p");
    store.confirmSection("pets");
    store.upsertItem(makeItem("pets", "Rex", 1));

    expectWrite(
        dir, store, [&] { store.deleteAll(); }, "deleteAll");
    // The version returns to 1 and the renamed section to its built-in title, so nothing from the
    // loaded file remains.
    EXPECT_EQ(store.data(), (ReferenceMemoryData{1, {}, ReferenceMemoryStore::fixedSections()}));
    // The search index has to be emptied along with the items.
    EXPECT_TRUE(store.search("rex", std::nullopt, 5).isEmpty());
}

TEST(ReferenceMemoryStore, FailedSaveIsLoggedAndTheChangeStaysInMemory)
{
    TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(fileName)); // a folder where the file should be
    LogCapture log;
    ReferenceMemoryStore store(dir.path());
    const ReferenceItem item = makeItem("misc", "Locker code", 1);
    // The item is returned as stored even though its save cannot succeed; the caller does not
    // learn of the failure here.
    EXPECT_EQ(store.upsertItem(item), item);

    JSONFileStore::waitForAllSaves();
    // One failed save gives one line, so loading with a folder in the file's place logged nothing.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("daror: failed to persist reference memory: "));
    const MemoryTableOfContents toc = store.tableOfContents();
    const auto misc = std::find_if(toc.entries.cbegin(), toc.entries.cend(),
                                   [](const TOCEntry& e) { return e.path == QLatin1String("misc"); });
    ASSERT_NE(misc, toc.entries.cend());
    EXPECT_EQ(misc->itemCount, 1);

    // Once saving works again, the next change writes everything.
    ASSERT_TRUE(QDir(dir.path()).rmdir(fileName));
    store.upsertItem(makeItem("people", "Ada", 2));
    // Both items are there, although the first one's save failed, because each save writes the
    // full state and not just the latest change.
    EXPECT_EQ(Json::decode<ReferenceMemoryData>(fileObject(dir)).items.size(), 2);
}

} // namespace
