#pragma once

#include <QList>
#include <QString>

#include "llm/LLMToolCall.h"

// What a model stream delivers. A successful stream ends with toolCalls (only when there were calls)
// followed by finished; usage events may come at any point before.
class LLMStreamEvent
{
public:
    enum class Kind
    {
        token,
        toolCalls,
        usage,
        finished
    };

    LLMStreamEvent() = default; // finished

    static LLMStreamEvent token(QString text);
    static LLMStreamEvent toolCalls(QList<LLMToolCall> calls);
    static LLMStreamEvent usage(qint64 promptTokens, qint64 completionTokens);
    static LLMStreamEvent finished() { return LLMStreamEvent(); }

    Kind kind() const { return m_kind; }
    // token: the piece of reply text.
    const QString& text() const { return m_text; }
    // toolCalls: every function call of the reply.
    const QList<LLMToolCall>& calls() const { return m_calls; }
    // usage: the token counts.
    qint64 promptTokens() const { return m_promptTokens; }
    qint64 completionTokens() const { return m_completionTokens; }

    friend bool operator==(const LLMStreamEvent&, const LLMStreamEvent&) = default;

private:
    Kind m_kind = Kind::finished;
    QString m_text;
    QList<LLMToolCall> m_calls;
    qint64 m_promptTokens = 0;
    qint64 m_completionTokens = 0;
};
