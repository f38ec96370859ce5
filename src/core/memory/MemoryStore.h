#pragma once

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <memory>
#include <optional>

#include "memory/MemoryNote.h"
#include "memory/MemoryStoreData.h"
#include "memory/PatternNote.h"
#include "util/Clock.h"

class JSONFileStore;

// The long-term notes and patterns about the user and memory.json. Notes are de-duplicated by their
// normalised text; an index from normalised text to note keeps adding and reinforcing cheap however
// large memory grows. Created without a directory it lives in memory only and never writes.
class MemoryStore
{
public:
    static constexpr int softTargetTokens = 6000;
    static constexpr int hardCapTokens = 10000;
    static constexpr int hygieneIntervalTokens = 2000;
    static constexpr int archivedNoteRetentionDays = 30;

    struct AddNoteResult
    {
        enum class Kind
        {
            added,
            reinforced
        };
        Kind kind = Kind::added;
        QUuid id;

        static AddNoteResult added(const QUuid& id) { return {Kind::added, id}; }
        static AddNoteResult reinforced(const QUuid& id) { return {Kind::reinforced, id}; }
        friend bool operator==(const AddNoteResult&, const AddNoteResult&) = default;
    };

    // `clock` gives the time of saves, of the export and of the expiry check while rendering.
    explicit MemoryStore(const QString& directory = QString(), const Clock& clock = Clock::system());
    ~MemoryStore();
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    const MemoryStoreData& data() const { return m_data; }

    // Nothing for a text that is blank after trimming. A text equal to an existing note's (of any
    // status) once normalised reinforces that note instead of adding one.
    std::optional<AddNoteResult> addNote(const QString& text, MemoryCategory category, MemoryKind kind,
                                         MemorySource source, std::optional<double> confidence, bool isTemporary,
                                         std::optional<QDateTime> expiresAt, const QDateTime& now);
    // Removes the notes and patterns with this id; writes only when something went.
    void deleteNote(const QUuid& id);
    // The note becomes the user's correction; unknown ids and blank texts change nothing.
    void correctNote(const QUuid& id, const QString& newText, const QDateTime& now);
    QList<MemoryNote> allNotes(bool includeArchived) const;
    QList<PatternNote> allPatterns() const;
    // Removes temporary notes whose expiry is at or before `now`; writes only when one went.
    void pruneExpired(const QDateTime& now);
    // Nothing when the evidence does not span two calendar days in `zone`.
    std::optional<PatternNote> synthesizePattern(const QString& text, const QList<QUuid>& evidenceNoteIDs,
                                                 double confidence, const QDateTime& now,
                                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

    // The memory text of every prompt: one section per category with active, unexpired notes, then
    // the patterns; whole sections are left out to stay within 4 x maxTokens characters.
    QString residentMemory(int maxTokens = hardCapTokens) const;
    int residentTokenEstimate() const;
    bool isBelowSoftThreshold() const;
    bool shouldRunCleanup(const QDateTime& now) const;
    void markCleanupRun(const QDateTime& now);
    // Takes the librarian's cleaned lists; explicit-user notes it left out stay, other notes it left
    // out are archived, then old archived notes are purged. Notes listed in keepAsIs (those the clean-up
    // never saw or saw in an older form) are kept unchanged, even when a cleaned note has the same text.
    void applyCleanup(const QList<MemoryNote>& notes, const QList<PatternNote>& patterns, const QDateTime& now,
                      const QSet<QUuid>& keepAsIs = {});
    int purgeArchivedNotes(int olderThanDays, const QDateTime& now);
    QString exportText() const;
    void deleteAll();

    // Finishes once the changes made so far are on disk (or their save failed): awaited where a later write must
    // follow this store's.
    QFuture<bool> saved() const;

    // Lower case, white-space runs collapsed to single spaces, trimmed; punctuation kept.
    static QString normalizeText(const QString& text);
    static bool canPromotePattern(const QList<MemoryNote>& evidence, const QTimeZone& zone);
    // Characters / 4, rounded up.
    static int estimateTokens(const QString& text);

    // Defers writes: the changes made until the matching endBatch() are written once, by endBatch().
    // Nests; meant for one synchronous run of changes, never held across a suspension.
    void beginBatch() { ++m_batchDepth; }
    void endBatch();

private:
    // The resident text; leftOut tells whether the budget had to leave a section out, fullTokens is the
    // estimate of the text with every section in.
    QString renderResident(int maxTokens, bool* leftOut, int* fullTokens = nullptr) const;
    // The estimate a clean-up stamps: of the whole text, so that growth stays measurable over the budget.
    int cleanupTokenEstimate() const;
    void load();
    void persist();
    void rebuildIndex();
    qsizetype indexOfNormalized(const QString& normalized) const;

    const Clock& m_clock;
    std::unique_ptr<JSONFileStore> m_store;
    MemoryStoreData m_data;
    // Normalised text -> position of the first note with it, counted from the end of the list so
    // that inserting a new note at the front moves no entry. Rebuilt by every other change.
    QHash<QString, qsizetype> m_positionFromEnd;

    int m_batchDepth = 0;
    bool m_batchDirty = false;
};
