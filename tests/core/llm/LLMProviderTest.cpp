/*
 * Checks how the base class gathers a stream of events into one completion. completeWithUsage()
 * and complete() call the overridden streamChat(), which replays a scripted list, so no network is
 * involved. Token texts are joined, a later usage replaces an earlier one, tool calls add no text,
 * and an error thrown after some events reaches the caller in place of the partial text.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include "StreamTestSupport.h"
#include "llm/LLMProvider.h"

namespace {

// Plays back a fixed list of events, optionally failing after them.
class ScriptedProvider : public LLMProvider
{
public:
    ScriptedProvider(QList<LLMStreamEvent> events, std::optional<LLMError> failure = std::nullopt)
        : m_events(std::move(events)), m_failure(std::move(failure))
    {
    }

    LLMConfiguration configuration() const override { return {}; }

    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage>, int, double, LLMResponseFormat,
                                                     std::optional<QList<LLMToolDefinition>> tools) override
    {
        toolsSeen = tools;
        for (LLMStreamEvent event : m_events)
            co_yield event;
        // Thrown only after every event has been yielded, so the collector already holds tokens
        // when the error arrives.
        if (m_failure)
            throw *m_failure;
    }

    // Starts as a dummy tool and not as nullopt. Otherwise the check that no tools were sent would
    // also pass if streamChat() had never run.
    std::optional<QList<LLMToolDefinition>> toolsSeen = QList<LLMToolDefinition>{{"unset", "", {}}};

private:
    QList<LLMStreamEvent> m_events;
    std::optional<LLMError> m_failure;
};

// Only for scripts without a failure, because an error would leave waitFor() hanging.
LLMCompletion completeWith(ScriptedProvider& provider)
{
    return QCoro::waitFor(provider.completeWithUsage({makeMessage(LLMMessage::Role::user, QStringLiteral("hi"))}, 50,
                                                     0.2, LLMResponseFormat::jsonObject()));
}

TEST(LLMProviderCollect, JoinsTokensAndKeepsTheLastUsage)
{
    const LLMToolCall call{"c", "n", "{}", {}};
    struct Case
    {
        const char* name;
        QList<LLMStreamEvent> events;
        LLMCompletion expected;
    };
    // Usage is replaced and not added up: (1, 2) followed by (30, 40) gives 30 and 40, not 31 and
    // 42. With no usage event both counts are 0.
    const QList<Case> cases = {
        {"no usage reported",
         {LLMStreamEvent::token("a"), LLMStreamEvent::token("b"), LLMStreamEvent::finished()},
         {"ab", 0, 0}},
        {"the second usage wins",
         {LLMStreamEvent::usage(1, 2), LLMStreamEvent::token("x"), LLMStreamEvent::usage(30, 40),
          LLMStreamEvent::finished()},
         {"x", 30, 40}},
        {"only tool calls",
         {LLMStreamEvent::toolCalls({call}), LLMStreamEvent::usage(5, 6), LLMStreamEvent::finished()},
         {"", 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProvider provider(c.events);
        EXPECT_EQ(completeWith(provider), c.expected);
        EXPECT_EQ(provider.toolsSeen, std::nullopt) << "collecting sends no tools";
    }

    // complete() returns only the text, so a reply made up of tool calls gives an empty string and
    // no error.
    ScriptedProvider onlyCalls({LLMStreamEvent::toolCalls({call}), LLMStreamEvent::finished()});
    EXPECT_EQ(QCoro::waitFor(onlyCalls.complete({}, 10, 0, LLMResponseFormat::text())), QString());
}

// QCoro::waitFor never returns when its task throws, so the error is caught inside the coroutine.
QCoro::Task<QString> errorOfCompletion(ScriptedProvider& provider)
{
    QList<LLMMessage> messages;
    messages.append(makeMessage(LLMMessage::Role::user, QString::fromLatin1("hi")));
    try {
        co_await provider.completeWithUsage(messages, 50, 0.2, LLMResponseFormat::text());
    } catch (const LLMError& error) {
        co_return error.description();
    }
    co_return QString::fromLatin1("no error");
}

TEST(LLMProviderCollect, AnErrorAfterTokensIsRethrown)
{
    ScriptedProvider provider({LLMStreamEvent::token("partial"), LLMStreamEvent::usage(3, 4)},
                              LLMError::http(503, "busy"));
    EXPECT_EQ(QCoro::waitFor(errorOfCompletion(provider)), QStringLiteral("API error 503: busy"));
}

} // namespace
