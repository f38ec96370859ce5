// CPU cost of one whole chat turn outside the network: a provider in the same process streams a reply
// token by token while the service rebuilds the preview, then parses and stores the reply.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <QCoroTask>

#include "chat/ChatService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/MemoryStore.h"

namespace {

class ScriptedProvider : public LLMProvider
{
public:
    ScriptedProvider(int tokens, bool trailingFence) : m_tokens(tokens), m_trailingFence(trailingFence) {}

    LLMConfiguration configuration() const override { return {}; }

    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage>, int, double, LLMResponseFormat,
                                                     std::optional<QList<LLMToolDefinition>>) override
    {
        // With a trailing fence the second half of the reply streams inside an unfinished action block.
        const int fenceAt = m_trailingFence ? m_tokens / 2 : -1;
        for (int i = 0; i < m_tokens; ++i) {
            if (i == fenceAt)
                co_yield LLMStreamEvent::token(QStringLiteral("\n```daror-actions\n{\"actions\":[\""));
            else
                co_yield LLMStreamEvent::token(QStringLiteral(" word"));
        }
        co_yield LLMStreamEvent::usage(100, m_tokens);
        co_yield LLMStreamEvent::finished();
    }

private:
    int m_tokens;
    bool m_trailingFence;
};

void runTurns(benchmark::State& state, bool trailingFence)
{
    const int tokens = int(state.range(0));
    ChatHistoryStore history;
    MemoryStore memory;
    ChatService service(history, memory);
    auto provider = std::make_shared<ScriptedProvider>(tokens, trailingFence);
    ChatService::Hooks hooks;
    hooks.mainProvider = [provider]() -> QCoro::Task<std::shared_ptr<LLMProvider>> { co_return provider; };
    service.configure(hooks);
    for (auto _ : state) {
        auto actions = QCoro::waitFor(service.send(QStringLiteral("tell me a long story"), std::nullopt, true));
        benchmark::DoNotOptimize(actions);
    }
    state.SetComplexityN(tokens);
    state.SetItemsProcessed(state.iterations() * tokens);
}

void BM_ChatTurnPlain(benchmark::State& state)
{
    runTurns(state, false);
}

void BM_ChatTurnTrailingPartialFence(benchmark::State& state)
{
    runTurns(state, true);
}

BENCHMARK(BM_ChatTurnPlain)->RangeMultiplier(2)->Range(2500, 20000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ChatTurnTrailingPartialFence)
    ->RangeMultiplier(2)
    ->Range(2500, 20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
