/*
 * Keeps notes and patterns in memory, newest added note first, and renders them as the text that
 * goes into prompts. Changes edit m_data, bring the text index back in step where texts or
 * positions moved, and end in persist(), which stamps the time and hands the data to a background
 * save, or only marks it dirty inside a batch. The index must match the note list before the next
 * addNote(), since duplicates are found through it alone. Clean-up decisions compare the size of
 * the full rendered text with the size stamped by the last clean-up.
 */
#include "memory/MemoryStore.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <array>

#include "storage/JSONFileStore.h"
#include "util/Dates.h"
#include "util/Log.h"
#include "util/Text.h"

namespace {

constexpr qint64 secondsPerDay = 86400;

// Decides whether a note is rendered. An expiry date counts only on a temporary note, and the note
// is already out at the exact moment of expiry, the same boundary pruneExpired() uses.
bool isResident(const MemoryNote& note, const QDateTime& now)
{
    if (note.status != MemoryStatus::active)
        return false;
    if (note.isTemporary && note.expiresAt && !(now < *note.expiresAt))
        return false;
    return true;
}

} // namespace

MemoryStore::MemoryStore(const QString& directory, const Clock& clock) : m_clock(clock)
{
    // Without a directory m_store stays null, which persist() and saved() have to allow for.
    if (!directory.isEmpty()) {
        m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("memory.json")));
        load();
    }
    // Older files are read leniently and upgraded in memory; the file follows at the next save.
    m_data.version = MemoryStoreData::currentVersion;
    rebuildIndex();
}

MemoryStore::~MemoryStore() = default;

// No value with an error text means an unreadable file, which is quarantined; no value without one
// just leaves the empty defaults. Content that reads as JSON but does not decode is quarantined
// too, and the store starts empty.
void MemoryStore::load()
{
    QString error;
    const auto json = m_store->readJson(&error);
    if (!json) {
        if (!error.isEmpty())
            m_store->quarantine(error);
        return;
    }
    try {
        m_data = MemoryStoreData::fromJson(*json, m_clock.now());
    } catch (const DecodingError& e) {
        m_store->quarantine(e.message());
        m_data = MemoryStoreData();
    }
}

// Every change ends here. The time stamp is set even when there is no file, so data() shows it for
// a memory-only store as well; inside a batch it waits for endBatch().
void MemoryStore::persist()
{
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return;
    }
    m_data.updatedAt = m_clock.now();
    if (!m_store)
        return;
    m_store->saveInBackground(m_data, QStringLiteral("memory"));
}

void MemoryStore::rebuildIndex()
{
    m_positionFromEnd.clear();
    m_positionFromEnd.reserve(m_data.notes.size());
    const qsizetype n = m_data.notes.size();
    // Walk backwards: insert replaces, so the first note in stored order wins.
    for (qsizetype i = n - 1; i >= 0; --i)
        m_positionFromEnd.insert(normalizeText(m_data.notes.at(i).text), n - 1 - i);
}

// Turns the distance from the end back into a list index, or -1 when the text is unknown. A front
// note stored as 2 in a list of three gives 3 - 1 - 2 = 0; after one prepend the same entry gives
// 4 - 1 - 2 = 1, where the note now is.
qsizetype MemoryStore::indexOfNormalized(const QString& normalized) const
{
    const auto it = m_positionFromEnd.constFind(normalized);
    if (it == m_positionFromEnd.constEnd())
        return -1;
    return m_data.notes.size() - 1 - it.value();
}

std::optional<MemoryStore::AddNoteResult> MemoryStore::addNote(const QString& text, MemoryCategory category,
                                                               MemoryKind kind, MemorySource source,
                                                               std::optional<double> confidence, bool isTemporary,
                                                               std::optional<QDateTime> expiresAt, const QDateTime& now)
{
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString normalized = normalizeText(trimmed);

    const qsizetype existing = indexOfNormalized(normalized);
    if (existing >= 0) {
        // Only the count and the date change. The existing wording, category, status and expiry
        // stay and the arguments for them are dropped, so the index needs no update.
        MemoryNote& note = m_data.notes[existing];
        note.observationCount += 1;
        note.lastObservedAt = now;
        persist();
        return AddNoteResult::reinforced(note.id);
    }

    MemoryNote note;
    note.id = QUuid::createUuid();
    note.text = trimmed;
    note.category = category;
    note.kind = kind;
    note.source = source;
    note.confidence = confidence;
    note.createdAt = now;
    note.lastObservedAt = now;
    note.observationCount = 1;
    note.status = MemoryStatus::active;
    note.isTemporary = isTemporary;
    note.expiresAt = expiresAt;
    const QUuid id = note.id;
    m_data.notes.prepend(std::move(note));
    // Has to follow the prepend, because the front note's distance from the end is the new size
    // minus one.
    m_positionFromEnd.insert(normalized, m_data.notes.size() - 1);
    persist();
    return AddNoteResult::added(id);
}

void MemoryStore::deleteNote(const QUuid& id)
{
    // Notes and patterns are counted together, so one comparison tells whether the id was found in
    // either list.
    const qsizetype before = m_data.notes.size() + m_data.patterns.size();
    m_data.notes.removeIf([&](const MemoryNote& n) { return n.id == id; });
    m_data.patterns.removeIf([&](const PatternNote& p) { return p.id == id; });
    if (m_data.notes.size() + m_data.patterns.size() >= before)
        return;
    rebuildIndex();
    persist();
}

void MemoryStore::correctNote(const QUuid& id, const QString& newText, const QDateTime& now)
{
    const QString trimmed = Text::trimmed(newText);
    if (trimmed.isEmpty())
        return;
    const auto it =
        std::find_if(m_data.notes.begin(), m_data.notes.end(), [&](const MemoryNote& n) { return n.id == id; });
    if (it == m_data.notes.end())
        return;
    // The id, category and observation count survive a correction. The new source makes
    // applyCleanup() keep the note when the librarian leaves it out, and the new kind adds the
    // marker in the rendered text. The index key follows the text, hence the rebuild.
    it->text = trimmed;
    it->source = MemorySource::explicitUser;
    it->kind = MemoryKind::correction;
    it->lastObservedAt = now;
    rebuildIndex();
    persist();
}

QList<MemoryNote> MemoryStore::allNotes(bool includeArchived) const
{
    if (includeArchived)
        return m_data.notes;
    QList<MemoryNote> active;
    for (const MemoryNote& note : m_data.notes)
        if (note.status == MemoryStatus::active)
            active.append(note);
    return active;
}

QList<PatternNote> MemoryStore::allPatterns() const
{
    return m_data.patterns;
}

void MemoryStore::pruneExpired(const QDateTime& now)
{
    const qsizetype removed =
        m_data.notes.removeIf([&](const MemoryNote& n) { return n.isTemporary && n.expiresAt && *n.expiresAt <= now; });
    if (removed == 0)
        return;
    rebuildIndex();
    persist();
}

// Needs at least two notes and two different calendar days among their creation and last
// observation dates. One note seen on two days is not enough, but two notes are when either of
// them was. The zone matters: 22:30 and 23:30 UTC are one day in UTC, but two days at UTC+1.
bool MemoryStore::canPromotePattern(const QList<MemoryNote>& evidence, const QTimeZone& zone)
{
    if (evidence.size() < 2)
        return false;
    QSet<QDate> days;
    for (const MemoryNote& note : evidence) {
        days.insert(note.createdAt.toTimeZone(zone).date());
        days.insert(note.lastObservedAt.toTimeZone(zone).date());
        if (days.size() >= 2)
            return true;
    }
    return false;
}

// Evidence is looked up among the current notes, so unknown ids do not count towards promotion. A
// pattern with the same normalised text is extended, keeping its wording and confidence; otherwise
// a new one is appended.
std::optional<PatternNote> MemoryStore::synthesizePattern(const QString& text, const QList<QUuid>& evidenceNoteIDs,
                                                          double confidence, const QDateTime& now,
                                                          const QTimeZone& zone)
{
    const QSet<QUuid> wanted(evidenceNoteIDs.begin(), evidenceNoteIDs.end());
    QList<MemoryNote> evidence;
    for (const MemoryNote& note : m_data.notes)
        if (wanted.contains(note.id))
            evidence.append(note);
    if (!canPromotePattern(evidence, zone))
        return std::nullopt;

    const QString normalized = normalizeText(text);
    for (PatternNote& pattern : m_data.patterns) {
        if (normalizeText(pattern.text) != normalized)
            continue;
        // Only notes not yet behind the pattern add to its count, so repeating a synthesis does
        // not inflate it. A pattern built on A and B with a count of 3, given A, B and C where C
        // was observed twice, goes to 5.
        const QSet<QUuid> known(pattern.sourceNoteIDs.begin(), pattern.sourceNoteIDs.end());
        QSet<QUuid> fresh;
        for (const QUuid& id : evidenceNoteIDs) {
            if (known.contains(id))
                continue;
            pattern.sourceNoteIDs.append(id);
            fresh.insert(id);
        }
        for (const MemoryNote& note : evidence)
            if (fresh.contains(note.id))
                pattern.evidenceCount += note.observationCount;
        pattern.lastObservedAt = now;
        const PatternNote result = pattern;
        persist();
        return result;
    }

    PatternNote pattern;
    pattern.id = QUuid::createUuid();
    pattern.text = Text::trimmed(text);
    pattern.evidenceCount = 0;
    // canPromotePattern() guarantees at least two evidence notes, so first() has an element. It
    // only seeds the date range; the loop visits that note again, which is why the count starts at
    // 0.
    pattern.firstObservedAt = evidence.first().createdAt;
    pattern.lastObservedAt = evidence.first().lastObservedAt;
    for (const MemoryNote& note : evidence) {
        pattern.evidenceCount += note.observationCount;
        pattern.firstObservedAt = std::min(pattern.firstObservedAt, note.createdAt);
        pattern.lastObservedAt = std::max(pattern.lastObservedAt, note.lastObservedAt);
    }
    pattern.sourceNoteIDs = evidenceNoteIDs;
    pattern.confidence = confidence;
    m_data.patterns.append(pattern);
    persist();
    return pattern;
}

QString MemoryStore::residentMemory(int maxTokens) const
{
    return renderResident(maxTokens, nullptr);
}

// Builds all sections first and applies the budget afterwards, so that fullTokens can cover the
// sections that leftOut reports as dropped.
QString MemoryStore::renderResident(int maxTokens, bool* leftOut, int* fullTokens) const
{
    if (leftOut)
        *leftOut = false;
    const QDateTime now = m_clock.now();
    const QList<MemoryCategory> categories = Json::allCases<MemoryCategory>();
    std::array<QString, Json::EnumTraits<MemoryCategory>::cases.size()> lines;

    // One walk over the notes fills every category in stored order.
    for (const MemoryNote& note : m_data.notes) {
        if (!isResident(note, now))
            continue;
        // The category value is used as the array index, so the enumerators must stay numbered
        // from 0 without gaps and each needs an entry in the EnumTraits table that sizes the
        // array.
        QString& out = lines[static_cast<std::size_t>(note.category)];
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += QLatin1String("- ");
        out += note.text;
        if (note.kind == MemoryKind::correction)
            out += QStringLiteral(" [user correction — overrides older notes]");
        if (note.observationCount > 1)
            out += QLatin1String(" (noted ") + QString::number(note.observationCount) + QLatin1String("x)");
    }

    QStringList sections;
    for (MemoryCategory category : categories) {
        const QString& body = lines[static_cast<std::size_t>(category)];
        if (!body.isEmpty())
            sections.append(MemoryCategories::displayName(category) + QLatin1Char('\n') + body);
    }
    if (!m_data.patterns.isEmpty()) {
        QString section = QStringLiteral("Patterns");
        for (const PatternNote& pattern : m_data.patterns) {
            section += QLatin1String("\n- ") + pattern.text + QLatin1String(" (evidence: ") +
                       QString::number(pattern.evidenceCount) + QLatin1String(", confidence: ") +
                       QString::number(pattern.confidence, 'f', 2) + QLatin1Char(')');
        }
        sections.append(section);
    }

    // A token is taken as four characters, and each section is charged two more for the blank line
    // after it. With maxTokens 10 the budget is 40: sections of 20, 25 and 10 characters cost 22,
    // 27 and 12, so the first and third are taken (34) and the second is left out.
    const qint64 budget = 4 * qint64(maxTokens);
    qint64 total = 0;
    qint64 all = 0;
    QStringList taken;
    for (const QString& section : sections) {
        const qint64 n = Text::graphemeCount(section);
        all += n + 2;
        if (total + n + 2 > budget) {
            if (leftOut)
                *leftOut = true;
            // Goes on instead of stopping, since a later, smaller section may still fit.
            continue;
        }
        total += n + 2;
        taken.append(section);
    }
    // The last section has no separator, so two characters come off before rounding up; the
    // maximum keeps an empty memory at 0. In the example above, 61 - 2 = 59 characters give 15
    // tokens.
    if (fullTokens)
        *fullTokens = int((std::max<qint64>(all - 2, 0) + 3) / 4);
    return taken.join(QStringLiteral("\n\n"));
}

int MemoryStore::estimateTokens(const QString& text)
{
    const qint64 characters = Text::graphemeCount(text);
    return int((characters + 3) / 4);
}

int MemoryStore::residentTokenEstimate() const
{
    return estimateTokens(residentMemory(hardCapTokens));
}

bool MemoryStore::isBelowSoftThreshold() const
{
    return residentTokenEstimate() < softTargetTokens;
}

// Below the soft target nothing runs unless a section was left out. From there up to the cap the
// text must have grown by hygieneIntervalTokens since the last stamp: stamped at 7000, it waits at
// 8500 and runs at 9000. Over the budget, a stamp under the cap is enough to run; stamped at
// 11000, it waits until 13000.
bool MemoryStore::shouldRunCleanup(const QDateTime&) const
{
    bool leftOut = false;
    int full = 0;
    const int estimate = estimateTokens(renderResident(hardCapTokens, &leftOut, &full));
    // Without an earlier clean-up the stamp is 0, so reaching the soft target already counts as
    // growth.
    const int stamp = m_data.lastCleanupTokenCount.value_or(0);
    const bool grown = full - stamp >= hygieneIntervalTokens;
    // Memory over the budget (a section too large for any prompt, or the cap reached) calls for a
    // clean-up, unless the last one already left it over the budget: then only renewed growth does, or
    // every turn would ask the model again for a clean-up it cannot do.
    if (leftOut || estimate >= hardCapTokens)
        return stamp < hardCapTokens || grown;
    if (estimate < softTargetTokens)
        return false;
    return grown;
}

int MemoryStore::cleanupTokenEstimate() const
{
    int full = 0;
    renderResident(hardCapTokens, nullptr, &full);
    return full;
}

// Call it after the lists have their final content, because the stamp measures the text as it is
// now and later growth is counted from it.
void MemoryStore::markCleanupRun(const QDateTime& now)
{
    m_data.lastCleanupAt = now;
    m_data.lastCleanupTokenCount = cleanupTokenEstimate();
    persist();
}

// Each old note is matched by id first, then by keepAsIs, then by normalised text. Old notes that
// match a cleaned one by id or text are replaced by it; the rest are kept or archived depending on
// their source.
void MemoryStore::applyCleanup(const QList<MemoryNote>& notes, const QList<PatternNote>& patterns, const QDateTime& now,
                               const QSet<QUuid>& keepAsIs)
{
    QSet<QString> kept;
    QSet<QUuid> keptIDs;
    for (const MemoryNote& note : notes) {
        kept.insert(normalizeText(note.text));
        keptIDs.insert(note.id);
    }

    QList<MemoryNote> result = notes;
    QList<MemoryNote> archived;
    for (const MemoryNote& old : std::as_const(m_data.notes)) {
        if (keptIDs.contains(old.id))
            continue;
        // A note changed while the clean-up ran stays even when a cleaned note reads the same: the
        // cleaned one came from the old snapshot and must not replace the user's newer wording.
        if (keepAsIs.contains(old.id)) {
            result.append(old);
            continue;
        }
        if (kept.contains(normalizeText(old.text)))
            continue;
        if (old.source == MemorySource::explicitUser) {
            result.append(old);
        } else {
            archived.append(old);
            archived.last().status = MemoryStatus::archived;
        }
    }
    // Notes archived here go behind the others, so if a text occurs twice the index finds the one
    // that was kept.
    result.append(archived);
    m_data.notes = std::move(result);
    m_data.patterns = patterns;
    rebuildIndex();
    // Stamping before the purge gives the same figure as after it, since archived notes are not
    // rendered.
    markCleanupRun(now);
    purgeArchivedNotes(archivedNoteRetentionDays, now);
}

// Age is counted from the last observation, not from the time of archiving, and a note exactly at
// the cutoff stays.
int MemoryStore::purgeArchivedNotes(int olderThanDays, const QDateTime& now)
{
    // Widening to qint64 before multiplying keeps large day counts from overflowing int. Days are
    // fixed spans of 86400 seconds, so 30 days are 2592000 seconds whatever the clock changes.
    const QDateTime cutoff = now.addSecs(-qint64(olderThanDays) * secondsPerDay);
    const qsizetype removed = m_data.notes.removeIf(
        [&](const MemoryNote& n) { return n.status == MemoryStatus::archived && n.lastObservedAt < cutoff; });
    if (removed > 0) {
        rebuildIndex();
        persist();
    }
    return int(removed);
}

// Exports the same text a prompt gets at the hard cap, so archived or expired notes and sections
// over the budget are not in it.
QString MemoryStore::exportText() const
{
    const QString resident = residentMemory(hardCapTokens);
    return QStringLiteral("Quillmere — Memory Export") + QLatin1String("\n\n") + QLatin1String("Exported: ") +
           Dates::toStore(m_clock.now()) + QLatin1String("\n\n") +
           (resident.isEmpty() ? QStringLiteral("No memories yet.") : resident);
}

// Fresh data also drops the clean-up stamp, so growth is measured from 0 again. The emptied state
// is saved like any other change.
void MemoryStore::deleteAll()
{
    m_data = MemoryStoreData();
    m_positionFromEnd.clear();
    persist();
}

// Changes held back by an open batch have not been handed to the file store yet, so end the batch
// before waiting on this.
QFuture<bool> MemoryStore::saved() const
{
    return JSONFileStore::savedOf(m_store.get());
}

QString MemoryStore::normalizeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // A space is only remembered here and written before the next visible character, which
            // drops leading and trailing white space: "  Likes   Tea " becomes "likes tea".
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) {
            out += QLatin1Char(' ');
            pendingSpace = false;
        }
        out += c;
    }
    return out.toLower();
}

void MemoryStore::endBatch()
{
    // The order of the tests matters: an unmatched call returns before the depth could go
    // negative, and an inner call only lowers it. At depth 2 the first call leaves 1 and returns;
    // the second reaches 0 and writes if something changed.
    if (m_batchDepth == 0 || --m_batchDepth > 0 || !m_batchDirty)
        return;
    m_batchDirty = false;
    persist();
}
