/*
 * Keeps a list of temporary contexts in memory and mirrors it to a JSON file. Each change edits
 * the list first and then calls save(), which writes in the background, or only marks the batch
 * dirty while one is open. Queries filter by the time passed in, so expired entries that are still
 * in the list don't affect their answers.
 */
#include "memory/SituationalContextStore.h"

#include <QDir>

#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

// Expiry for a minute count from the model, kept within what the stored date form can hold (a four-digit
// year) so an absurd count cannot make the file unreadable.
QDateTime expiryAfter(const QDateTime& now, qint64 minutes)
{
    static const QDateTime earliest(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    // Division truncates toward zero, so a count strictly between the two limits stays inside the
    // range. Comparing before multiplying also keeps minutes * 60 from overflowing: 90 becomes
    // 5400 seconds, while a huge count returns the latest date.
    const qint64 toLatest = now.secsTo(latest) / 60;
    const qint64 toEarliest = now.secsTo(earliest) / 60;
    if (minutes >= toLatest)
        return latest;
    if (minutes <= toEarliest)
        return earliest;
    return now.addSecs(minutes * 60);
}

} // namespace

SituationalContextStore::SituationalContextStore(const QString& directory, const QDateTime& now)
{
    if (directory.isEmpty())
        return;
    m_file = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("context.json")));
    if (auto loaded = m_file->load<QList<TemporaryContext>>())
        m_contexts = std::move(*loaded);
    // Runs after loading and without save(), so opening the store never causes a write.
    m_contexts.removeIf([&](const TemporaryContext& c) { return !c.isActive(now); });
}

SituationalContextStore::~SituationalContextStore() = default;

TemporaryContext SituationalContextStore::add(const TemporaryContext& context)
{
    m_contexts.append(context);
    save();
    return context;
}

TemporaryContext SituationalContextStore::add(const QString& text, qint64 minutes,
                                              const std::optional<QString>& relatedApplication,
                                              bool suppressesInterventions, const QDateTime& now)
{
    TemporaryContext c;
    c.id = Uuids::make();
    c.text = text;
    c.source = QStringLiteral("explicit_user");
    c.createdAt = now;
    // Zero or negative minutes give an expiry at or before now; the context is still stored but is
    // never active from now on.
    c.expiresAt = expiryAfter(now, minutes);
    c.relatedApplication = relatedApplication;
    c.suppressesInterventions = suppressesInterventions;
    return add(c);
}

void SituationalContextStore::pruneExpired(const QDateTime& now)
{
    if (m_contexts.removeIf([&](const TemporaryContext& c) { return !c.isActive(now); }) > 0)
        save();
}

QList<TemporaryContext> SituationalContextStore::activeContexts(const QDateTime& now) const
{
    QList<TemporaryContext> out;
    for (const TemporaryContext& c : m_contexts)
        if (c.isActive(now))
            out.append(c);
    return out;
}

std::optional<QDateTime> SituationalContextStore::suppressionUntil(const QDateTime& now) const
{
    std::optional<QDateTime> latest;
    // Of two active suppressing contexts ending at 10:00 and 12:00, the result is 12:00; with none
    // it stays empty.
    for (const TemporaryContext& c : m_contexts)
        if (c.suppressesInterventions && c.isActive(now) && (!latest || c.expiresAt > *latest))
            latest = c.expiresAt;
    return latest;
}

void SituationalContextStore::remove(const QUuid& id)
{
    m_contexts.removeIf([&](const TemporaryContext& c) { return c.id == id; });
    save();
}

void SituationalContextStore::clear()
{
    m_contexts.clear();
    save();
}

void SituationalContextStore::save()
{
    // Checked before the file, so an open batch records the change and leaves writing to
    // endBatch().
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return;
    }
    if (!m_file)
        return;
    m_file->saveInBackground(m_contexts, QStringLiteral("context"));
}

void SituationalContextStore::endBatch()
{
    // The order of the tests matters: a call without an open batch stops before the decrement,
    // keeping the depth from going negative. With two nested batches the first call goes from 2 to
    // 1 and returns; the second reaches 0 and writes if anything changed.
    if (m_batchDepth == 0 || --m_batchDepth > 0 || !m_batchDirty)
        return;
    m_batchDirty = false;
    save();
}

QFuture<bool> SituationalContextStore::saved() const
{
    return JSONFileStore::savedOf(m_file.get());
}
