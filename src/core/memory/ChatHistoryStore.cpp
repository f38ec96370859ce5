/*
 * Keeps the transcript in memory and hands the whole list to JSONFileStore after a change; the
 * file is read back only in the constructor.
 */
#include "memory/ChatHistoryStore.h"

#include <QDir>

#include "storage/JSONFileStore.h"
#include "util/Log.h"

ChatHistoryStore::ChatHistoryStore(const QString& directory)
{
    if (directory.isEmpty())
        return;
    m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("chat.json")));
    // Without a loaded value the transcript starts empty.
    m_messages = m_store->load<QList<ChatMessage>>().value_or(QList<ChatMessage>());
    // A longer file keeps its extra messages until the next change rewrites it.
    trim();
}

ChatHistoryStore::~ChatHistoryStore() = default;

void ChatHistoryStore::append(const ChatMessage& message)
{
    m_messages.append(message);
    trim();
    persist();
}

void ChatHistoryStore::update(const QUuid& id, const QString& text)
{
    for (ChatMessage& message : m_messages) {
        if (message.id == id) {
            // Only the text changes; the message keeps its place in the list.
            message.text = text;
            persist();
            return;
        }
    }
}

void ChatHistoryStore::clear()
{
    m_messages.clear();
    persist();
}

void ChatHistoryStore::removeMessages(const QSet<QUuid>& ids)
{
    if (m_messages.removeIf([&](const ChatMessage& m) { return ids.contains(m.id); }) > 0)
        persist();
}

void ChatHistoryStore::trim()
{
    // Drops from the front, where the oldest messages are: with 32 messages and maxTurns at 30,
    // the first 2 go.
    if (m_messages.size() > maxTurns)
        m_messages.remove(0, m_messages.size() - maxTurns);
}

void ChatHistoryStore::persist()
{
    if (!m_store)
        return;
    m_store->saveInBackground(m_messages, QStringLiteral("chat"));
}

QFuture<bool> ChatHistoryStore::saved() const
{
    return JSONFileStore::savedOf(m_store.get());
}
