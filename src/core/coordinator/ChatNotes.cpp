/*
 * Puts assistant-role lines into the chat history from code rather than from a model reply; a
 * write result is first stored as an observation and linked to the session, while a proposal's
 * state leaves only the chat line.
 */
#include "coordinator/ChatNotes.h"

#include <QUuid>

#include "chat/ChatService.h"
#include "coordinator/CoordinatorContext.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"

ChatNotes::ChatNotes(CoordinatorContext& context) : m_context(context) {}

void ChatNotes::noteProposalState(const QString& text)
{
    appendAssistantMessage(text);
}

void ChatNotes::noteWriteResult(const QString& text, const QStringList& tags)
{
    // One clock reading serves both fields, so occurredAt equals recordedAt exactly; the chat
    // message reads the clock again and may be slightly later.
    const QDateTime now = m_context.now();
    DatedObservation observation;
    observation.id = QUuid::createUuid();
    observation.occurredAt = now;
    observation.recordedAt = now;
    observation.summary = text;
    observation.source = ObservationSource::systemObserved;
    observation.tags = tags;
    m_context.observations->add(observation);
    m_context.sessions->linkObservation(observation.id);
    appendAssistantMessage(text);
}

void ChatNotes::appendAssistantMessage(const QString& text)
{
    // Stays empty when no session is active; the message is still appended, just without a
    // session.
    std::optional<QUuid> sessionID;
    if (const auto active = m_context.sessions->activeSession())
        sessionID = active->id;
    m_context.history->append(
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant, text, m_context.now(), false, sessionID));
    // The reload follows the append so the chat service can pick up the new message; without a
    // chat service, the history alone is updated.
    if (m_context.chat)
        m_context.chat->reload();
}
