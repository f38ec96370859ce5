#pragma once

#include <QString>
#include <QStringList>

struct CoordinatorContext;

// How the coordinator speaks in the chat: assistant messages appended to the history (and shown at once), the
// result notes of writes also kept as dated observations so the companion later remembers what it did.
class ChatNotes
{
public:
    explicit ChatNotes(CoordinatorContext& context);

    // A note in the chat only.
    void noteProposalState(const QString& text);
    // A note in the chat and a dated observation with these tags, linked to the active daily session.
    void noteWriteResult(const QString& text, const QStringList& tags);

private:
    void appendAssistantMessage(const QString& text);

    CoordinatorContext& m_context;
};
