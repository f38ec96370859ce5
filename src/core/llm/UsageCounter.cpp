/*
 * Adds token and call counts to one in-memory snapshot and passes the whole snapshot to a
 * background save after each change. The constructor seeds the snapshot from usage.json, so
 * counting goes on from the stored totals. Without a directory there is no store, and save() does
 * nothing.
 */
#include "llm/UsageCounter.h"

#include <QDir>

UsageCounter::UsageCounter(const QString& directory)
{
    if (directory.isEmpty())
        return;
    m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("usage.json")));
    // When the load yields nothing, the totals start from the zeros of a fresh Snapshot.
    if (const auto loaded = m_store->load<Snapshot>())
        m_snapshot = *loaded;
}

void UsageCounter::addMainUsage(qint64 prompt, qint64 completion)
{
    m_snapshot.mainPromptTokens += prompt;
    m_snapshot.mainCompletionTokens += completion;
    m_snapshot.chatCalls += 1;
    save();
}

void UsageCounter::addLibrarianUsage(qint64 prompt, qint64 completion)
{
    m_snapshot.librarianPromptTokens += prompt;
    m_snapshot.librarianCompletionTokens += completion;
    m_snapshot.librarianCalls += 1;
    save();
}

void UsageCounter::addVisionUsage(qint64 prompt, qint64 completion)
{
    m_snapshot.visionPromptTokens += prompt;
    m_snapshot.visionCompletionTokens += completion;
    m_snapshot.visionCalls += 1;
    save();
}

void UsageCounter::addIntervention()
{
    m_snapshot.interventions += 1;
    save();
}

void UsageCounter::save()
{
    if (!m_store)
        return;
    // A failed save is dropped quietly: the totals stay in memory and the next save writes them all.
    m_store->saveInBackground(m_snapshot, JSONFileStore::FailureHandler{});
}
