/*
 * Drains a streamed chat into one completion; the text-only call goes through the counting one, so
 * both share a single loop.
 */
#include "llm/LLMProvider.h"

QCoro::Task<LLMCompletion> LLMProvider::completeWithUsage(QList<LLMMessage> messages, int maxTokens, double temperature,
                                                          LLMResponseFormat responseFormat)
{
    LLMCompletion completion;
    auto stream = streamChat(std::move(messages), maxTokens, temperature, std::move(responseFormat), std::nullopt);
    // Both begin() and the increment are awaited, since either may have to wait for the next
    // event. An exception thrown by the stream leaves through here.
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        const LLMStreamEvent& event = *it;
        switch (event.kind()) {
        case LLMStreamEvent::Kind::token:
            completion.text += event.text();
            break;
        case LLMStreamEvent::Kind::usage:
            // Assigned, not added: reports of 10 and then 25 prompt tokens leave 25.
            completion.promptTokens = event.promptTokens();
            completion.completionTokens = event.completionTokens();
            break;
        // Collection ends with the stream itself, not with the finished event.
        case LLMStreamEvent::Kind::toolCalls:
        case LLMStreamEvent::Kind::finished:
            break;
        }
    }
    co_return completion;
}

QCoro::Task<QString> LLMProvider::complete(QList<LLMMessage> messages, int maxTokens, double temperature,
                                           LLMResponseFormat responseFormat)
{
    auto collecting = completeWithUsage(std::move(messages), maxTokens, temperature, std::move(responseFormat));
    const LLMCompletion completion = co_await collecting;
    co_return completion.text;
}
