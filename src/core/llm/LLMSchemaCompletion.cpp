/*
 * Asks for a completion under a strict schema and, when the server refuses with a 4xx status, asks
 * once more for any JSON object. The second request carries neither name nor schema, so its reply
 * is held to no particular shape.
 */
#include "llm/LLMReplies.h"

#include "llm/LLMError.h"
#include "llm/LLMResponseFormat.h"
#include "util/Log.h"

// Apart from the reply parsing: the fuzz build can give this coroutine no coverage counters, and the parsing keeps
// its own.
namespace LLMReplies {

QCoro::Task<LLMCompletion> completeWithSchema(std::shared_ptr<LLMProvider> provider, QList<LLMMessage> messages,
                                              int maxTokens, double temperature, QString schemaName,
                                              JSONValue::Object schema, QString label, std::function<bool()> mayRetry)
{
    std::optional<int> refusedStatus;
    try {
        // messages is copied because the retry needs it again; the name and schema are moved
        // because the retry does not.
        auto first = provider->completeWithUsage(
            messages, maxTokens, temperature, LLMResponseFormat::jsonSchema(std::move(schemaName), std::move(schema)));
        LLMCompletion completion = co_await first;
        co_return completion;
    } catch (const LLMError& e) {
        if (e.kind() != LLMError::Kind::http || e.statusCode() < 400 || e.statusCode() > 499)
            throw;
        if (mayRetry && !mayRetry())
            throw;
        // C++ forbids co_await inside a catch handler, so the status is carried out and the retry
        // runs below.
        refusedStatus = e.statusCode();
    }
    Log::daror(label +
               QStringLiteral(": json_schema rejected (HTTP %1); retrying with json_object").arg(*refusedStatus));
    auto retry =
        provider->completeWithUsage(std::move(messages), maxTokens, temperature, LLMResponseFormat::jsonObject());
    LLMCompletion completion = co_await retry;
    co_return completion;
}

} // namespace LLMReplies
