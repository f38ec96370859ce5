#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include "memory/TemporaryContext.h"

class JSONFileStore;

// Owns context.json: the temporary contexts in adding order. Expired entries stop counting at once and are
// dropped by pruneExpired (and, in memory only, when the store is created). Created without a directory it
// works in memory only and never writes.
class SituationalContextStore
{
public:
    // Contexts already expired at `now` are dropped from memory; the file keeps them until the next change.
    explicit SituationalContextStore(const QString& directory = QString(),
                                     const QDateTime& now = QDateTime::currentDateTimeUtc());
    ~SituationalContextStore();

    QList<TemporaryContext> contexts() const { return m_contexts; }

    // Appends as given, even an already expired context.
    TemporaryContext add(const TemporaryContext& context);
    // A new "explicit_user" context expiring minutes after now; the minutes are not checked.
    TemporaryContext add(const QString& text, qint64 minutes, const std::optional<QString>& relatedApplication,
                         bool suppressesInterventions, const QDateTime& now);
    // Saves only when something was removed.
    void pruneExpired(const QDateTime& now);
    QList<TemporaryContext> activeContexts(const QDateTime& now) const;
    // The latest expiry among the active contexts that hold back check-ins.
    std::optional<QDateTime> suppressionUntil(const QDateTime& now) const;
    // Always saves, also when no context had the id.
    void remove(const QUuid& id);
    void clear();

    // Defers writes: the changes made until the matching endBatch() are written once, by endBatch().
    // Nests; meant for one synchronous run of changes, never held across a suspension.
    void beginBatch() { ++m_batchDepth; }
    void endBatch();

    // Finishes once the changes made so far are on disk (or their save failed): awaited where a later write must
    // follow this store's.
    QFuture<bool> saved() const;

private:
    void save();

    QList<TemporaryContext> m_contexts;
    std::unique_ptr<JSONFileStore> m_file;

    int m_batchDepth = 0;
    bool m_batchDirty = false;
};
