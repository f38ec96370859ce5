#pragma once

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>

#include "models/ChatMessage.h"

class JSONFileStore;

// The recent chat transcript in chat.json: the last maxTurns messages, oldest first, written whole
// after every change. Created without a directory it lives in memory only and never writes.
class ChatHistoryStore
{
public:
    // Counts messages (user messages, replies and coordinator notes alike), not exchanges.
    static constexpr qsizetype maxTurns = 30;

    explicit ChatHistoryStore(const QString& directory = QString());
    ~ChatHistoryStore();
    ChatHistoryStore(const ChatHistoryStore&) = delete;
    ChatHistoryStore& operator=(const ChatHistoryStore&) = delete;

    const QList<ChatMessage>& messages() const { return m_messages; }

    void append(const ChatMessage& message);
    // Replaces the text of the first message with this id; an unknown id changes and writes nothing.
    void update(const QUuid& id, const QString& text);
    void clear();
    // Removes the messages with these ids; writes only when one went.
    void removeMessages(const QSet<QUuid>& ids);

    // Finishes once the changes made so far are on disk (or their save failed): awaited where a later write must
    // follow this store's.
    QFuture<bool> saved() const;

private:
    void trim();
    void persist();

    QList<ChatMessage> m_messages;
    std::unique_ptr<JSONFileStore> m_store;
};
