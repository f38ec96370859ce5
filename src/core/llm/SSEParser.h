#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <map>
#include <optional>

#include "llm/LLMError.h"
#include "llm/LLMStreamEvent.h"
#include "llm/LLMToolCall.h"

// Splits a byte stream into lines ending in "\n", "\r\n" or "\r" (terminators removed), whatever way the
// network cuts the bytes. Only the bytes of one unfinished line are ever held back, and each byte is
// looked at once.
class SSELineSplitter
{
public:
    template <typename OnLine> void feed(QByteArrayView bytes, OnLine&& onLine)
    {
        qsizetype start = 0;
        const qsizetype size = bytes.size();
        if (m_afterCR && size > 0) {
            m_afterCR = false;
            if (bytes[0] == '\n')
                start = 1;
        }
        for (qsizetype i = start; i < size; ++i) {
            const char c = bytes[i];
            if (c != '\n' && c != '\r')
                continue;
            const QByteArrayView piece = bytes.sliced(start, i - start);
            if (m_pending.isEmpty()) {
                onLine(piece);
            } else {
                m_pending.append(piece);
                onLine(QByteArrayView(m_pending));
                m_pending.clear();
            }
            if (c == '\r') {
                if (i + 1 < size) {
                    if (bytes[i + 1] == '\n')
                        ++i;
                } else {
                    m_afterCR = true;
                }
            }
            start = i + 1;
        }
        if (start < size)
            m_pending.append(bytes.sliced(start));
    }

    // The input ended: a last line without a terminator is delivered.
    template <typename OnLine> void finish(OnLine&& onLine)
    {
        m_afterCR = false;
        if (!m_pending.isEmpty()) {
            const QByteArray last = std::exchange(m_pending, QByteArray());
            onLine(QByteArrayView(last));
        }
    }

private:
    QByteArray m_pending;
    // The previous chunk ended in "\r": a "\n" opening the next one belongs to the same terminator.
    bool m_afterCR = false;
};

// Collects the fragments of streamed tool calls of one reply, keyed by call index.
class ToolCallAccumulator
{
public:
    struct Partial
    {
        QString id;
        QString name;
        QString arguments;
    };

    // A non-empty id or name replaces the kept one (names are not concatenated); an arguments fragment,
    // even an empty one, is appended.
    void merge(qint64 key, const std::optional<QString>& id, const std::optional<QString>& name,
               const std::optional<QString>& argumentsFragment);

    // The calls in ascending key order; a call without a name is dropped; a missing id becomes "call_<key>".
    QList<LLMToolCall> complete() const;

private:
    std::map<qint64, Partial> m_partials;
};

// Turns the body of a successful streamed chat completion into stream events. Pure: bytes in, events out.
class ChatStreamParser
{
public:
    // Appends the events of the lines completed by these bytes. Input after the end of the stream is ignored.
    void feed(QByteArrayView bytes, QList<LLMStreamEvent>& out);
    // The body ended: handles a last unterminated line and runs the end sequence unless the stream already
    // ended.
    void finish(QList<LLMStreamEvent>& out);

    // "[DONE]" arrived, the body ended, or the server sent an error in the stream.
    bool isDone() const { return m_done; }
    // The error the server sent as a data payload; the stream ends with it, without toolCalls or finished.
    const std::optional<LLMError>& error() const { return m_error; }

private:
    void handleLine(QByteArrayView line, QList<LLMStreamEvent>& out);
    void handlePayload(QByteArrayView payload, QList<LLMStreamEvent>& out);
    void end(QList<LLMStreamEvent>& out);

    SSELineSplitter m_lines;
    ToolCallAccumulator m_toolCalls;
    std::optional<LLMError> m_error;
    bool m_done = false;
};

// Collects the body of an unsuccessful response: lines joined without separator, reading stops once the
// text passes 2,000 characters (the last line is kept whole).
class ErrorBodyCollector
{
public:
    void feed(QByteArrayView bytes);
    void finish();
    bool isFull() const { return m_full; }
    const QString& text() const { return m_text; }

private:
    void append(QByteArrayView line);

    SSELineSplitter m_lines;
    QString m_text;
    bool m_full = false;
};
