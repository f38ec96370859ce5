/*
 * Checks the two steps of forgetting: resolveForget() turns a request into the description shown
 * for confirmation or into a refusal, and executeForget() deletes what the request matches. Each
 * test fills a store, resolves requests through resolve(), then executes some of them. Both steps
 * look at the stores for themselves, since data can vanish or expire between them; executing when
 * nothing matches anymore gives a plain answer, not an error.
 */
#include "CommandsFixture.h"

#include "support/QtPrinters.h"

namespace {

// hex8 must be exactly eight hex digits, or the string is no valid UUID. QUuid::toString() puts
// the id in braces, so position 25 starts its last group of twelve digits, which stays random to
// keep ids distinct.
QUuid idStartingWith(const QString& hex8)
{
    return QUuid::fromString(hex8 + QStringLiteral("-0000-4000-8000-") + QUuid::createUuid().toString().mid(25, 12));
}

// Leaves every filter unset. That alone is refused for notes and observations, but means all of
// them for temporary contexts.
ProposedForget forgetOf(ProposedForget::Target target)
{
    ProposedForget forget;
    forget.target = target;
    return forget;
}

class ForgettingTest : public CommandsFixture
{
protected:
    // The path must lie in a confirmed section: once "academics" is confirmed, "academics.courses"
    // is accepted too. Otherwise the expectation fails and the unstored item is returned, so the
    // test can go on.
    ReferenceItem item(const QString& path, const QString& title, const QUuid& id = QUuid::createUuid())
    {
        ReferenceItem it;
        it.id = id;
        it.path = path;
        it.title = title;
        it.source = "test";
        it.createdAt = clock.now();
        it.updatedAt = clock.now();
        const auto stored = reference.upsertItem(it);
        EXPECT_TRUE(stored) << "no confirmed section " << path.toStdString();
        return stored.value_or(it);
    }

    void observe(const QString& summary, const QDateTime& at, const QStringList& tags = {})
    {
        // The same time is passed twice, so the observation's two dates agree and a range has only
        // one moment to match.
        observations.add(summary, {}, std::nullopt, std::nullopt, ObservationSource::systemObserved, tags, {}, {}, at,
                         at);
    }

    // The refusal note when resolution refused, else the description.
    QString resolve(const ProposedForget& forget)
    {
        // A refusal comes back as an empty result, with its reason as the latest chat message.
        const auto resolved = forgetting.resolveForget(forgetProposal("f", forget));
        if (!resolved)
            return lastChatText();
        EXPECT_EQ(resolved->forget->summary, resolved->name);
        return resolved->name;
    }
};

TEST_F(ForgettingTest, NotesAreFoundByAnyCaseOfTheirIdPrefixAndOnlyWhileActive)
{
    memory.addNote("likes tea", MemoryCategory::preferences, MemoryKind::preference, MemorySource::explicitUser, 0.9,
                   false, std::nullopt, clock.now());
    memory.addNote("plays chess", MemoryCategory::preferences, MemoryKind::preference, MemorySource::explicitUser, 0.9,
                   false, std::nullopt, clock.now());
    memory.addNote("old hobby", MemoryCategory::preferences, MemoryKind::preference, MemorySource::explicitUser, 0.9,
                   false, std::nullopt, clock.now());
    // Give the notes known ids: two share a prefix, one of those two is archived.
    MemoryStoreData data = memory.data();
    // Matched by text, because the ids the store gave out are random.
    for (MemoryNote& note : data.notes) {
        if (note.text == "likes tea") {
            note.id = idStartingWith("ab12cd34");
        } else if (note.text == "plays chess") {
            note.id = idStartingWith("ab12ffff");
        } else {
            note.id = idStartingWith("ab12cd99");
            note.status = MemoryStatus::archived;
        }
    }
    TempDir other;
    JSONFileStore(other.file("memory.json")).save(data);
    MemoryStore prepared(other.path(), clock);
    // The prepared store takes the place of the fixture's for the rest of this test; forgetting
    // reaches it through the context.
    context.memory = &prepared;

    auto note = forgetOf(ProposedForget::Target::note);
    note.id = "AB12CD34";
    EXPECT_EQ(resolve(note), "Delete the memory note \"likes tea\"");
    // Fits two active notes, ab12cd34 and ab12ffff, so it is refused instead of picking one.
    note.id = "ab12";
    EXPECT_EQ(resolve(note), "I can't forget that: id ab12 matches more than one note — give me more characters");
    note.id = "ab12cd";
    EXPECT_EQ(resolve(note), "Delete the memory note \"likes tea\"") << "the archived note is no candidate";
    note.id = "ab12cd99";
    EXPECT_EQ(resolve(note), "I can't forget that: no memory note with id ab12cd99");
    note.id.reset();
    EXPECT_EQ(resolve(note), "I can't forget that: which note? I need its [id:xxxxxxxx] from memory_find_notes");
    // A refusal is recorded as well, with the tag "write" alone.
    EXPECT_EQ(lastObservation()->tags, QStringList{"write"});

    note.id = "ab12cd34";
    EXPECT_EQ(forgetting.executeForget(note), "Forgot the note \"likes tea\".");
    EXPECT_EQ(forgetting.executeForget(note), "That note is already gone.");
}

TEST_F(ForgettingTest, ASectionForgetCoversItsSubPathsAndLeavesTheSectionItself)
{
    // The second path begins with the same letters but is no sub-path, so matching by bare prefix
    // would count 4 items below instead of 3.
    for (const char* path : {"academics", "academicsArchive"}) {
        reference.proposeSection(path, path, "school");
        reference.confirmSection(path);
    }
    item("academics", "GPA");
    item("academics.courses", "PSYC 2010");
    item("academics.deadlines", "Essay");
    item("academicsArchive", "old");

    auto section = forgetOf(ProposedForget::Target::referenceSection);
    section.path = "academics";
    EXPECT_EQ(resolve(section), "Delete 3 reference items under academics (the section itself stays)");
    section.path = "academics.courses";
    EXPECT_EQ(resolve(section), "Delete 1 reference item under academics.courses (the section itself stays)");
    section.path = "health";
    EXPECT_EQ(resolve(section), "I can't forget that: nothing is stored under health");

    section.path = "academics";
    EXPECT_EQ(forgetting.executeForget(section), "Forgot 3 items under academics.");
    EXPECT_EQ(forgetting.executeForget(section), "Nothing was stored under academics anymore.");
    // The item under academicsArchive is the one left.
    EXPECT_EQ(reference.allItems().size(), 1);
    EXPECT_TRUE(reference.readSection("academics.courses")) << "sections stay";

    // A missing path throws; it is not taken to mean every section.
    section.path.reset();
    EXPECT_THROW(forgetting.executeForget(section), WriteError);
}

TEST_F(ForgettingTest, ObservationsAreForgottenByDateRangeAndTag)
{
    const QDateTime march1(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc());
    observe("slept badly", march1.addDays(-1), {"Sleep"});
    observe("slept well", march1.addSecs(8 * 3600), {"sleep", "psyc-2010"});
    observe("read chapter 4", march1.addDays(1), {"psyc-2010"});
    observe("gym", march1.addDays(2));

    auto filter = forgetOf(ProposedForget::Target::observations);
    filter.from = "2026-03-01T00:00:00Z";
    // One of the tags is enough, but the date must fit as well: "read chapter 4" has only
    // psyc-2010 and counts, while "slept badly" carries the sleep tag but lies a day before the
    // start.
    filter.tags = QStringList{"psyc-2010", "sleep"};
    EXPECT_EQ(resolve(filter),
              "Delete 2 dated observations matching from 2026-03-01T00:00:00Z, tags [psyc-2010, sleep]");

    auto range = forgetOf(ProposedForget::Target::observations);
    range.from = "2026-03-01";
    // With its offset this is 10:00 UTC on March 2, so "read chapter 4" at midnight that day is
    // inside and "gym" on March 3 is outside.
    range.to = "2026-03-02T12:00:00.000+02:00";
    // An empty text rules nothing out, yet it still appears in the description.
    range.query = "";
    EXPECT_EQ(resolve(range), "Delete 2 dated observations matching text \"\", from 2026-03-01, to "
                              "2026-03-02T12:00:00.000+02:00");

    auto sleep = forgetOf(ProposedForget::Target::observations);
    // Tags match in any case: this finds both "Sleep" and "sleep".
    sleep.tags = QStringList{"SLEEP"};
    EXPECT_EQ(resolve(sleep), "Delete 2 dated observations matching tags [SLEEP]");

    auto unreadable = forgetOf(ProposedForget::Target::observations);
    unreadable.from = "last week";
    EXPECT_TRUE(resolve(unreadable).startsWith("I can't forget that: I can't read the date last week"))
        << "a bound that would be ignored is never offered";
    EXPECT_EQ(resolve(forgetOf(ProposedForget::Target::observations)),
              "I can't forget that: which observations? Give me a text, date-range, or tag filter");

    EXPECT_EQ(forgetting.executeForget(range), "Forgot 2 observations.");
    EXPECT_EQ(forgetting.executeForget(range), "Those observations are already gone.");
    // The refusals above are recorded as observations too, so those tagged "write" are left out of
    // the comparison.
    QStringList left;
    for (const DatedObservation& o : observations.observations())
        if (!o.tags.contains("write"))
            left.append(o.summary);
    EXPECT_EQ(left, (QStringList{"slept badly", "gym"}));
}

TEST_F(ForgettingTest, TemporaryContextsAreForgottenOneOrAllAndExpiredOnesDoNotCount)
{
    // Without an id the request covers all active contexts.
    auto all = forgetOf(ProposedForget::Target::temporaryContext);
    EXPECT_EQ(resolve(all), "I can't forget that: there is no active temporary context");

    const TemporaryContext exam = situational.add("exam week", 60, std::nullopt, true, clock.now());
    situational.add("at the gym", 10, std::nullopt, false, clock.now());
    auto one = forgetOf(ProposedForget::Target::temporaryContext);
    one.id = IDPrefix::shortId(exam.id);
    EXPECT_EQ(resolve(one), "Delete the temporary context \"exam week\"");
    EXPECT_EQ(resolve(all), "Clear all 2 active temporary contexts");

    // 61 minutes is past both the 60 and the 10 minute context, so neither counts as active
    // anymore, though nothing has been forgotten yet.
    clock.advanceSeconds(61 * 60);
    EXPECT_EQ(forgetting.executeForget(one), "That temporary context is already gone.");
    EXPECT_EQ(forgetting.executeForget(all), "There was no temporary context to clear.");
    EXPECT_TRUE(situational.contexts().isEmpty()) << "expired contexts are cleared as well";
}

} // namespace
