#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <exception>
#include <optional>

#include "llm/LLMError.h"
#include "llm/LLMMessage.h"
#include "llm/LLMStreamEvent.h"
#include "net/NetworkError.h"

// A message with only a role and text.
LLMMessage makeMessage(LLMMessage::Role role, const QString& content);

// One readable line per event, so whole streams compare as string lists.
QString describe(const LLMStreamEvent& event);
QStringList describe(const QList<LLMStreamEvent>& events);

// Everything a stream delivered, and the error it ended with, if any.
struct CollectedStream
{
    QList<LLMStreamEvent> events;
    std::exception_ptr error;

    QStringList lines() const { return describe(events); }
    // The what() of the error, or empty.
    QString errorText() const;
    std::optional<LLMError> llmError() const;
    std::optional<NetworkError> networkError() const;
};

QCoro::Task<CollectedStream> collect(QCoro::AsyncGenerator<LLMStreamEvent> stream);
