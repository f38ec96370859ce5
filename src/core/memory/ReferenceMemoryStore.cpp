/*
 * Keeps reference items grouped under dotted section paths, together with the list of sections,
 * and hands both to a background save after changes. Sections must be confirmed before they accept
 * items or show up in the table of contents; proposed ones wait until they are confirmed or
 * rejected. Two lists run parallel to the items, one with normalised titles for finding the item
 * to update and one with normalised search texts. Each change to the items must keep all three in
 * step. As long as a batch is open, changes only set a flag, and the outermost endBatch() saves
 * once.
 */
#include "memory/ReferenceMemoryStore.h"

#include <QDir>
#include <QHash>
#include <QStringMatcher>

#include <algorithm>
#include <vector>

#include "memory/MemoryStore.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"

namespace {

// Titles, search texts and queries all go through this one function; they are compared directly,
// so they must be normalised in the same way.
QString normalize(const QString& text)
{
    return MemoryStore::normalizeText(text);
}

// Joins title, summary and each detail's key and value into one text. The terms of a query may
// therefore match in different parts of an item, and detail names can be searched as well.
QString searchTextOf(const ReferenceItem& item)
{
    QStringList pieces{item.title, item.summary};
    for (const auto& [key, value] : item.details)
        pieces.append(key + QLatin1Char(' ') + value.displayString());
    return normalize(pieces.join(QLatin1Char(' ')));
}

// True for the path itself and for anything below it. "projects" covers "projects.decisions" but
// not "projectsOld", because the character after the prefix must be a dot.
bool isWithin(const QString& itemPath, const QString& path)
{
    // Equal length is tested before at(), which keeps the index inside the longer path.
    return itemPath.size() >= path.size() && itemPath.startsWith(path) &&
           (itemPath.size() == path.size() || itemPath.at(path.size()) == QLatin1Char('.'));
}

// The two flags are the reverse of those proposeSection() gives to a new section.
ReferenceSectionMeta builtIn(const char* path, const char* title, const char* summary)
{
    return ReferenceSectionMeta{QString::fromUtf8(path), QString::fromUtf8(title), QString::fromUtf8(summary), false,
                                true};
}

} // namespace

// Built on the first call and shared afterwards. The path is a section's identity: if one is
// changed here, the constructor adds the new path as a further section, while a stored section and
// its items stay under the old one.
const QList<ReferenceSectionMeta>& ReferenceMemoryStore::fixedSections()
{
    static const QList<ReferenceSectionMeta> sections{
        builtIn("academics.courses", "Courses", "Enrolled courses, codes, and status."),
        builtIn("academics.professors", "Professors", "Professor notes and course associations."),
        builtIn("academics.professorRatings", "Professor ratings", "Ratings, difficulty, and teaching-style notes."),
        builtIn("academics.assignments", "Assignments", "Assignment briefs, requirements, and status."),
        builtIn("academics.deadlines", "Deadlines", "Due dates and submission details."),
        builtIn("academics.exams", "Exams", "Exam dates, coverage, and format."),
        builtIn("academics.studyMaterials", "Study materials", "Resources, guides, and links."),
        builtIn("academics.academicPolicies", "Academic policies", "Grading, attendance, and course policies."),
        builtIn("academics.importantDates", "Important dates", "Academic calendar dates that matter."),
        builtIn("projects.drovel", "Drovel", "Drovel project notes and decisions."),
        builtIn("projects.tessaline", "Tessaline", "This app's project notes and decisions."),
        builtIn("projects.decisions", "Project decisions", "Cross-project technical and product decisions."),
        builtIn("projects.milestones", "Milestones", "Project milestones and shipping targets."),
        builtIn("projects.openQuestions", "Open questions", "Unresolved project questions."),
        builtIn("projects.techArchitecture", "Technical architecture", "Architecture notes across projects."),
        builtIn("people", "People", "People the user mentions and related context."),
        builtIn("learning.goals", "Learning goals", "What the user is currently learning."),
        builtIn("learning.progress", "Learning progress", "Concepts grasped, milestones reached."),
        builtIn("learning.struggles", "Learning struggles", "Recurring sticking points and misconceptions."),
        builtIn("routines", "Routines", "Recurring routines and schedules."),
        builtIn("decisions", "Decisions", "Personal decisions and their reasoning."),
        builtIn("rules", "Rules reference", "Reference notes about accountability rules."),
        builtIn("calendar.events", "Calendar events",
                "Upcoming calendar events, synced from your iCalendar calendars."),
        builtIn("calendar.reminders", "Reminders", "Incomplete reminders, synced from your iCalendar task lists."),
        builtIn("misc", "Misc reference", "Reference information that fits nowhere else."),
    };
    return sections;
}

ReferenceMemoryStore::ReferenceMemoryStore(const QString& directory)
{
    if (!directory.isEmpty()) {
        m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("reference.json")));
        // When loading yields nothing, m_data keeps its defaults, and the loop below fills in the
        // built-in sections.
        if (auto loaded = m_store->load<ReferenceMemoryData>())
            m_data = std::move(*loaded);
    }
    // Built-ins missing from the file come back; ones present stay exactly as stored. Not written until
    // the next change.
    for (const ReferenceSectionMeta& fixed : fixedSections()) {
        // Only the path is compared, so a stored section with a different title or summary still
        // counts as present.
        const bool present = std::any_of(m_data.sections.cbegin(), m_data.sections.cend(),
                                         [&](const ReferenceSectionMeta& s) { return s.path == fixed.path; });
        if (!present)
            m_data.sections.append(fixed);
    }
    // The parallel lists are not read from the file and must be built once the items are in place.
    rebuildItemIndex();
}

ReferenceMemoryStore::~ReferenceMemoryStore() = default;

void ReferenceMemoryStore::persist()
{
    // Inside a batch the change is only noted; endBatch() calls here again once the depth is back
    // at zero.
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return;
    }
    if (!m_store)
        return;
    m_store->saveInBackground(m_data, QStringLiteral("reference memory"));
}

// Appends to both parallel lists at once. Call it in item order, once per item, or the positions
// no longer correspond.
void ReferenceMemoryStore::appendItemIndex(const ReferenceItem& item)
{
    m_normalizedTitles.append(normalize(item.title));
    m_searchTexts.append(searchTextOf(item));
}

void ReferenceMemoryStore::rebuildItemIndex()
{
    m_normalizedTitles.clear();
    m_searchTexts.clear();
    m_normalizedTitles.reserve(m_data.items.size());
    m_searchTexts.reserve(m_data.items.size());
    for (const ReferenceItem& item : std::as_const(m_data.items))
        appendItemIndex(item);
}

// Drops matching items in one pass and keeps the order of the rest: each kept item moves down to
// the next free place along with its title and search text. If the second of four goes, the third
// and fourth move to positions 1 and 2, and all three lists are cut to three. Saving is left to
// the caller, which may have changed sections too.
template <typename Pred> int ReferenceMemoryStore::removeItemsWhere(Pred pred)
{
    qsizetype kept = 0;
    const qsizetype count = m_data.items.size();
    for (qsizetype i = 0; i < count; ++i) {
        // Read through a const view, since the non-const operator[] of a QList that shares its
        // data would copy the whole list first.
        if (pred(std::as_const(m_data.items)[i]))
            continue;
        if (kept != i) {
            m_data.items[kept] = std::move(m_data.items[i]);
            m_normalizedTitles[kept] = std::move(m_normalizedTitles[i]);
            m_searchTexts[kept] = std::move(m_searchTexts[i]);
        }
        ++kept;
    }
    m_data.items.resize(kept);
    m_normalizedTitles.resize(kept);
    m_searchTexts.resize(kept);
    return int(count - kept);
}

MemoryTableOfContents ReferenceMemoryStore::tableOfContents() const
{
    struct Tally
    {
        int count = 0;
        std::optional<QDateTime> newest;
    };
    // Tallies are gathered in one pass over the items, instead of one pass per section. Items
    // count for their exact path only, not for a parent path.
    QHash<QString, Tally> tallies;
    for (const ReferenceItem& item : m_data.items) {
        Tally& tally = tallies[item.path];
        ++tally.count;
        if (!tally.newest || item.updatedAt > *tally.newest)
            tally.newest = item.updatedAt;
    }

    MemoryTableOfContents toc;
    for (const ReferenceSectionMeta& section : m_data.sections) {
        if (!section.confirmed)
            continue;
        // value() yields an empty tally for a section without items, so it is listed with a count
        // of 0 and no newest time.
        const Tally tally = tallies.value(section.path);
        toc.entries.append(TOCEntry{section.path, section.title, tally.count, section.summary, tally.newest});
    }
    std::stable_sort(toc.entries.begin(), toc.entries.end(), [](const TOCEntry& a, const TOCEntry& b) {
        return ReferenceMemory::codePointLess(a.path, b.path);
    });
    return toc;
}

QList<ReferenceSectionMeta> ReferenceMemoryStore::proposedSections() const
{
    QList<ReferenceSectionMeta> out;
    for (const ReferenceSectionMeta& section : m_data.sections) {
        if (!section.confirmed)
            out.append(section);
    }
    return out;
}

std::optional<ReferenceSection> ReferenceMemoryStore::readSection(const QString& path) const
{
    // A section that is only proposed is treated like an unknown one. A confirmed section without
    // items still gives a result, with an empty list.
    const auto it = std::find_if(m_data.sections.cbegin(), m_data.sections.cend(),
                                 [&](const ReferenceSectionMeta& s) { return s.path == path && s.confirmed; });
    if (it == m_data.sections.cend())
        return std::nullopt;
    return ReferenceSection{*it, items(path)};
}

std::optional<ReferenceSectionMeta> ReferenceMemoryStore::proposeSection(const QString& path, const QString& title,
                                                                         const QString& summary)
{
    // A path is taken by any section, whether built-in, confirmed or still proposed; in that case
    // nothing is changed or saved.
    const bool taken = std::any_of(m_data.sections.cbegin(), m_data.sections.cend(),
                                   [&](const ReferenceSectionMeta& s) { return s.path == path; });
    if (taken)
        return std::nullopt;
    const ReferenceSectionMeta section{path, title, summary, true, false};
    m_data.sections.append(section);
    persist();
    return section;
}

void ReferenceMemoryStore::confirmSection(const QString& path)
{
    // An unknown path changes nothing and causes no save.
    for (ReferenceSectionMeta& section : m_data.sections) {
        if (section.path == path) {
            section.confirmed = true;
            persist();
            return;
        }
    }
}

void ReferenceMemoryStore::rejectSection(const QString& path)
{
    // Sections not marked as custom cannot be removed this way. The confirmed flag is not looked
    // at, so a custom section can go even after it was confirmed.
    const bool custom = std::any_of(m_data.sections.cbegin(), m_data.sections.cend(),
                                    [&](const ReferenceSectionMeta& s) { return s.path == path && s.isCustom; });
    if (!custom)
        return;
    m_data.sections.removeIf([&](const ReferenceSectionMeta& s) { return s.path == path; });
    // The section's items go with it, so that none is left under a path without a section. Items
    // in deeper paths have sections of their own and stay.
    removeItemsWhere([&](const ReferenceItem& item) { return item.path == path; });
    persist();
}

// Adds an item, or updates the stored one with the same path and normalised title. Returns what
// was stored, which on an update carries a different id from the one passed in if the two
// differed, so callers should go on with the returned item. Items for unknown or unconfirmed
// sections are refused with nullopt.
std::optional<ReferenceItem> ReferenceMemoryStore::upsertItem(const ReferenceItem& item)
{
    const bool accepted =
        std::any_of(m_data.sections.cbegin(), m_data.sections.cend(),
                    [&](const ReferenceSectionMeta& s) { return s.path == item.path && s.confirmed; });
    if (!accepted)
        return std::nullopt;

    const QString title = normalize(item.title);
    for (qsizetype i = 0; i < m_data.items.size(); ++i) {
        const ReferenceItem& stored = std::as_const(m_data.items)[i];
        // The path must match exactly; for the title, differences that normalising removes do not
        // matter.
        if (stored.path != item.path || m_normalizedTitles.at(i) != title)
            continue;
        // The new item replaces everything except the id and creation time, which stay those of
        // the stored one. Details are replaced as a whole, not merged key by key.
        ReferenceItem merged = item;
        merged.id = stored.id;
        merged.createdAt = stored.createdAt;
        m_data.items[i] = merged;
        m_normalizedTitles[i] = title;
        // The summary and details may have changed even though the title matched, so the search
        // text is computed again.
        m_searchTexts[i] = searchTextOf(merged);
        persist();
        return merged;
    }

    m_data.items.append(item);
    // The title is already normalised, so both lists are extended directly instead of through
    // appendItemIndex().
    m_normalizedTitles.append(title);
    m_searchTexts.append(searchTextOf(item));
    persist();
    return item;
}

void ReferenceMemoryStore::deleteItem(const QUuid& id)
{
    if (removeItemsWhere([&](const ReferenceItem& item) { return item.id == id; }) > 0)
        persist();
}

int ReferenceMemoryStore::deleteItems(const QString& path)
{
    // Covers the path and everything below it, unlike items(), which takes the exact path only.
    // The sections themselves remain.
    const int removed = removeItemsWhere([&](const ReferenceItem& item) { return isWithin(item.path, path); });
    if (removed > 0)
        persist();
    return removed;
}

QList<ReferenceItem> ReferenceMemoryStore::items(const QString& path) const
{
    QList<ReferenceItem> out;
    for (const ReferenceItem& item : m_data.items) {
        if (item.path == path)
            out.append(item);
    }
    ReferenceMemory::sortNewestFirst(out);
    return out;
}

void ReferenceMemoryStore::deleteAll()
{
    // Custom sections go as well; only the built-in ones remain, with their original texts.
    m_data = ReferenceMemoryData{1, {}, fixedSections()};
    // With no items left this empties the parallel lists, which would otherwise still hold the old
    // entries.
    rebuildItemIndex();
    persist();
}

QFuture<bool> ReferenceMemoryStore::saved() const
{
    return JSONFileStore::savedOf(m_store.get());
}

QList<ReferenceSearchResult> ReferenceMemoryStore::search(const QString& query, const std::optional<QStringList>& paths,
                                                          int limit) const
{
    const QStringList terms = normalize(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A query without terms finds nothing here, since all_of below would otherwise accept every
    // item.
    if (terms.isEmpty())
        return {};
    // Each term's matcher is prepared once and then reused for all items.
    std::vector<QStringMatcher> matchers;
    matchers.reserve(size_t(terms.size()));
    for (const QString& term : terms)
        matchers.emplace_back(term);
    // An empty list of paths means no restriction, the same as no list.
    const bool filtered = paths && !paths->isEmpty();

    QList<qsizetype> hits;
    for (qsizetype i = 0; i < m_data.items.size(); ++i) {
        const ReferenceItem& item = m_data.items.at(i);
        if (filtered &&
            std::none_of(paths->cbegin(), paths->cend(), [&](const QString& p) { return isWithin(item.path, p); }))
            continue;
        const QString& text = m_searchTexts.at(i);
        if (std::all_of(matchers.cbegin(), matchers.cend(),
                        [&](const QStringMatcher& m) { return m.indexIn(text) >= 0; }))
            hits.append(i);
    }
    // Sorts positions rather than items, which avoids moving whole items around; equal times stay
    // in stored order.
    std::stable_sort(hits.begin(), hits.end(), [&](qsizetype a, qsizetype b) {
        return m_data.items.at(a).updatedAt > m_data.items.at(b).updatedAt;
    });
    // At least one result is allowed even for a limit of 0 or less, and the minimum with the
    // number of hits keeps resize() from adding entries.
    hits.resize(std::min(hits.size(), qsizetype(std::max(limit, 1))));

    QHash<QString, QString> titles; // first section in stored order wins
    for (const ReferenceSectionMeta& section : m_data.sections) {
        if (!titles.contains(section.path))
            titles.insert(section.path, section.title);
    }
    QList<ReferenceSearchResult> results;
    results.reserve(hits.size());
    for (qsizetype i : hits) {
        const ReferenceItem& item = m_data.items.at(i);
        // An item whose path has no section shows the path in place of a title.
        results.append(ReferenceSearchResult{item, titles.value(item.path, item.path)});
    }
    return results;
}

void ReferenceMemoryStore::endBatch()
{
    // A call without an open batch returns before the depth could become negative. Inner calls
    // only lower the depth, and the outermost one saves if something changed in between.
    if (m_batchDepth == 0 || --m_batchDepth > 0 || !m_batchDirty)
        return;
    // Cleared before saving, so that the next batch starts without a pending change.
    m_batchDirty = false;
    persist();
}
