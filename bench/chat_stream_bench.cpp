// What streaming a long reply into the open chat panel costs on the main thread.
//
// BM_StreamingTokenIntoPanel/N: one token appended to a streaming reply of N tokens in the open panel, then the
// relayout and the paint on the offscreen platform: the uncoalesced cost of one token at that length.
//
// BM_StreamReplyIntoOpenPanel: a whole 2,000-token reply from a provider in the process, one token every
// QUILLMERE_BENCH_TOKEN_MS milliseconds (default 5, faster than any model streams), into the open panel with 20
// stored messages. Counters: the main thread's CPU time per token around tokens 100, 1000 and 2000, the longest
// main-thread stretch between two tokens, the CPU time of the whole reply, and how often the panel as a whole and
// its scroll bar were repainted. Arguments: whether the reply comes in paragraphs (1) or as one (0), and whether
// the panel is open (1) or not (0: the service's own share).
#include <benchmark/benchmark.h>

#include <time.h>

#include <QApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <algorithm>
#include <memory>
#include <vector>

#include "chat/ChatOverlayModel.h"
#include "chat/ChatService.h"
#include "chat/ChatView.h"
#include "chat/MessageBubble.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/ManualPollScheduler.h"
#include "memory/ChatHistoryStore.h"
#include "storage/InMemorySecretStore.h"
#include "support/ManualOneShotScheduler.h"
#include "support/ProcessStats.h"
#include "support/TempDir.h"

namespace {

// CPU time of the calling (main) thread, in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int tokenIntervalMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QUILLMERE_BENCH_TOKEN_MS", &ok);
    return ok && ms >= 0 ? ms : 5;
}

QString tokenAt(int i, bool paragraphs)
{
    static const QStringList words{QStringLiteral(" the"),  QStringLiteral(" quick"), QStringLiteral(" study"),
                                   QStringLiteral(" plan"), QStringLiteral(" for"),   QStringLiteral(" Tuesday,"),
                                   QStringLiteral(" then"), QStringLiteral(" rest.")};
    if (paragraphs && i > 0 && i % 60 == 0)
        return QStringLiteral("\n\n");
    return words.at(i % words.size());
}

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Yields `tokens` tokens, `intervalMs` apart (0: as fast as it can), noting the main thread's CPU time between
// them; then, when `hold` is set, keeps the reply open until it is cleared.
class PacedProvider : public LLMProvider
{
public:
    PacedProvider(int tokens, bool paragraphs, int intervalMs)
        : m_tokens(tokens), m_paragraphs(paragraphs), m_intervalMs(intervalMs)
    {
    }

    LLMConfiguration configuration() const override { return {}; }

    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage>, int, double, LLMResponseFormat,
                                                     std::optional<QList<LLMToolDefinition>>) override
    {
        cpuPerToken.clear();
        cpuPerToken.reserve(size_t(m_tokens));
        double last = threadCpuMs();
        for (int i = 0; i < m_tokens; ++i) {
            co_yield LLMStreamEvent::token(tokenAt(i, m_paragraphs));
            // Back to the event loop: posted layout requests, the paint and the frame timer run meanwhile.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(m_intervalMs);
            co_await qCoro(timer).waitForTimeout();
            const double now = threadCpuMs();
            cpuPerToken.push_back(now - last);
            last = now;
        }
        while (hold) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(5);
            co_await qCoro(timer).waitForTimeout();
        }
        co_yield LLMStreamEvent::finished();
    }

    std::vector<double> cpuPerToken;
    bool hold = false;

private:
    int m_tokens;
    bool m_paragraphs;
    int m_intervalMs;
};

double meanAround(const std::vector<double>& values, size_t at)
{
    const size_t from = at > 50 ? at - 50 : 0;
    const size_t to = std::min(values.size(), at + 50);
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += values[i];
    return to > from ? sum / double(to - from) : 0;
}

// A started coordinator in a temporary folder whose main model is the given provider, with 20 stored messages.
struct Panel
{
    explicit Panel(std::shared_ptr<PacedProvider> provider, bool open)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("no-market.json")));
        AppCoordinatorOptions options;
        options.directory = dir.path();
        options.environment = environment;
        options.scheduler = std::make_shared<ManualPollScheduler>();
        options.secretStore = std::make_shared<InMemorySecretStore>();
        options.bundledMemesDirectory = std::optional<QString>();
        options.defaultProviderBaseURL = QStringLiteral("http://127.0.0.1:9/v1");
        coordinator = std::make_unique<AppCoordinator>(options);
        QCoro::waitFor(coordinator->startUp());
        ChatService::Hooks hooks;
        hooks.mainProvider = [provider]() -> QCoro::Task<std::shared_ptr<LLMProvider>> { co_return provider; };
        coordinator->chat().configure(hooks);
        for (int i = 0; i < 20; ++i)
            coordinator->history().append(ChatMessage(
                QUuid::createUuid(), i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                QStringLiteral("An earlier message, number %1, long enough to wrap over a line or two of the panel.")
                    .arg(i),
                QDateTime::currentDateTimeUtc(), false));
        coordinator->chat().reload();
        coordinator->chat().onActivityChange = [this](bool busy, bool) { ended = !busy; };
        if (open) {
            view = std::make_unique<ChatView>(coordinator.get(), &overlay);
            view->setReduceMotion(true);
            view->resize(380, 560);
            view->show();
            view->transcript()->verticalScrollBar()->installEventFilter(&scrollBarPaints);
            view->installEventFilter(&panelPaints);
        }
        QCoreApplication::processEvents();
    }

    void waitForEnd()
    {
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    TempDir dir;
    std::unique_ptr<AppCoordinator> coordinator;
    ChatOverlayModel overlay{std::make_shared<ManualScheduler>()};
    std::unique_ptr<ChatView> view;
    PaintCounter scrollBarPaints;
    PaintCounter panelPaints;
    bool ended = false;
};

void BM_StreamingTokenIntoPanel(benchmark::State& state)
{
    const int tokens = int(state.range(0));
    auto provider = std::make_shared<PacedProvider>(tokens, true, 0);
    provider->hold = true;
    Panel panel(provider, true);
    panel.coordinator->chat().submit(QStringLiteral("plan my week"));
    while (!panel.view->streamingBubble() ||
           panel.view->streamingBubble()->shownText().size() < panel.coordinator->chat().streamingPreview().size() ||
           panel.coordinator->chat().streamingPreview().isEmpty() || provider->cpuPerToken.size() < size_t(tokens))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    MessageBubble* bubble = panel.view->streamingBubble();
    const QString base = bubble->shownText();
    const QString longer = base + tokenAt(tokens, true);
    double largest = 0;
    for (auto _ : state) {
        const double cpuBefore = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        bubble->setStreamingText(longer);
        panel.view->scrollToEnd();
        QCoreApplication::processEvents();
        const double ms = double(wall.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        largest = std::max(largest, ms);
        state.counters["main_thread_cpu_ms"] += threadCpuMs() - cpuBefore;
        state.PauseTiming();
        bubble->setStreamingText(base);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["main_thread_cpu_ms"] /= double(state.iterations());
    state.counters["largest_ms"] = largest;
    state.counters["reply_chars"] = double(base.size());
    provider->hold = false;
    panel.coordinator->chat().cancelStreaming();
}

void BM_StreamReplyIntoOpenPanel(benchmark::State& state)
{
    const int tokens = 2000;
    const bool paragraphs = state.range(0) != 0;
    const bool open = state.range(1) != 0;
    for (auto _ : state) {
        auto provider = std::make_shared<PacedProvider>(tokens, paragraphs, tokenIntervalMs());
        Panel panel(provider, open);
        const double cpuBefore = BenchProcess::cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        panel.coordinator->chat().submit(QStringLiteral("plan my week"));
        panel.waitForEnd();
        const double cpu = BenchProcess::cpuSeconds() - cpuBefore;
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);

        const std::vector<double>& perToken = provider->cpuPerToken;
        state.counters["cpu_ms_per_token_at_100"] = meanAround(perToken, 100);
        state.counters["cpu_ms_per_token_at_1000"] = meanAround(perToken, 1000);
        state.counters["cpu_ms_per_token_at_2000"] = meanAround(perToken, perToken.size() - 50);
        state.counters["longest_ms"] = perToken.empty() ? 0 : *std::max_element(perToken.begin(), perToken.end());
        state.counters["over_16ms"] =
            double(std::count_if(perToken.begin(), perToken.end(), [](double ms) { return ms > 16.0; }));
        state.counters["reply_cpu_s"] = cpu;
        state.counters["reply_chars"] = double(panel.coordinator->chat().messages().last().text.size());
        state.counters["whole_panel_repaints"] = panel.panelPaints.paints;
        state.counters["scrollbar_repaints"] = panel.scrollBarPaints.paints;
    }
}

BENCHMARK(BM_StreamingTokenIntoPanel)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(2000)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamReplyIntoOpenPanel)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
