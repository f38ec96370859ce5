#pragma once

#include <QList>
#include <QString>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <optional>

#include "llm/LLMCompletion.h"
#include "llm/LLMConfiguration.h"
#include "llm/LLMError.h"
#include "llm/LLMMessage.h"
#include "llm/LLMResponseFormat.h"
#include "llm/LLMStreamEvent.h"
#include "llm/LLMToolDefinition.h"

// The one interface every request to a language model goes through.
class LLMProvider
{
public:
    virtual ~LLMProvider() = default;

    virtual LLMConfiguration configuration() const = 0;

    // Returns at once; every failure (LLMError, or the exchange's NetworkError) is thrown while iterating the stream.
    // Destroying the generator before it ends cancels the request. tools absent or empty: no tools.
    // The provider must outlive the generator.
    virtual QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage> messages, int maxTokens,
                                                             double temperature, LLMResponseFormat responseFormat,
                                                             std::optional<QList<LLMToolDefinition>> tools) = 0;

    // Streams with no tools and collects the reply text and the last usage counts; an error drops the
    // partial text and is rethrown.
    QCoro::Task<LLMCompletion> completeWithUsage(QList<LLMMessage> messages, int maxTokens, double temperature,
                                                 LLMResponseFormat responseFormat);
    // completeWithUsage, text only.
    QCoro::Task<QString> complete(QList<LLMMessage> messages, int maxTokens, double temperature,
                                  LLMResponseFormat responseFormat);
};
