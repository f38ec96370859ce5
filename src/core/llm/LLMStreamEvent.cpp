/*
 * Builds the events that carry data: each factory starts from a default event, whose kind is
 * finished, and fills only its own kind's fields, leaving the others empty or zero.
 */
#include "llm/LLMStreamEvent.h"

LLMStreamEvent LLMStreamEvent::token(QString text)
{
    LLMStreamEvent event;
    event.m_kind = Kind::token;
    event.m_text = std::move(text);
    return event;
}

LLMStreamEvent LLMStreamEvent::toolCalls(QList<LLMToolCall> calls)
{
    LLMStreamEvent event;
    event.m_kind = Kind::toolCalls;
    event.m_calls = std::move(calls);
    return event;
}

LLMStreamEvent LLMStreamEvent::usage(qint64 promptTokens, qint64 completionTokens)
{
    LLMStreamEvent event;
    event.m_kind = Kind::usage;
    event.m_promptTokens = promptTokens;
    event.m_completionTokens = completionTokens;
    return event;
}
