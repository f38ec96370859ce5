#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include "support/FakeHttpServer.h"

// Server-sent events as an OpenAI-compatible model streams them, for the fake server's answers.

inline QByteArray sseEvent(const QJsonObject& chunk)
{
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// One choice's delta, with a finish reason when one is given.
inline QByteArray deltaEvent(const QJsonObject& delta, const QJsonValue& finish = QJsonValue())
{
    QJsonObject choice{{"index", 0}, {"delta", delta}};
    if (!finish.isUndefined() && !finish.isNull())
        choice.insert("finish_reason", finish);
    return sseEvent(QJsonObject{{"choices", QJsonArray{choice}}});
}

// A reply streamed in the given pieces, each its own event; a complete stream ends with [DONE].
inline FakeResponse streamedReply(const QStringList& pieces,
                                  FakeResponse::Ending ending = FakeResponse::Ending::Complete)
{
    QList<QByteArray> chunks;
    for (const QString& piece : pieces)
        chunks << deltaEvent(QJsonObject{{"content", piece}});
    if (ending == FakeResponse::Ending::Complete)
        chunks << "data: [DONE]\n\n";
    FakeResponse response = FakeResponse::sse(chunks);
    response.ending = ending;
    return response;
}
