// What streaming a long reply into the open chat panel costs on the main thread: a provider in the process yields
// one token per event-loop turn, so every token is one frame (the service's preview, the streaming bubble's text,
// the relayout and the paint of the panel on the offscreen platform). Counters: the mean frame around tokens 100,
// 1000 and 2000, the longest single frame, and the CPU time of the whole reply. Runs with 20 stored messages in
// the transcript. Arguments: the reply's tokens, whether it comes in paragraphs (1) or as one (0), and whether
// the panel is open (1) or not (0, the service's own share).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTimer>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <algorithm>
#include <memory>
#include <vector>

#include "chat/ChatOverlayModel.h"
#include "chat/ChatService.h"
#include "chat/ChatView.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/ManualPollScheduler.h"
#include "memory/ChatHistoryStore.h"
#include "storage/InMemorySecretStore.h"
#include "support/ManualOneShotScheduler.h"
#include "support/TempDir.h"

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Yields a token per event-loop turn and notes how long each turn took, from one token to the next.
class PacedProvider : public LLMProvider
{
public:
    PacedProvider(int tokens, bool paragraphs) : m_tokens(tokens), m_paragraphs(paragraphs) {}

    LLMConfiguration configuration() const override { return {}; }

    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage>, int, double, LLMResponseFormat,
                                                     std::optional<QList<LLMToolDefinition>>) override
    {
        static const QStringList words{QStringLiteral(" the"),  QStringLiteral(" quick"), QStringLiteral(" study"),
                                       QStringLiteral(" plan"), QStringLiteral(" for"),   QStringLiteral(" Tuesday,"),
                                       QStringLiteral(" then"), QStringLiteral(" rest.")};
        frames.clear();
        frames.reserve(size_t(m_tokens));
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        for (int i = 0; i < m_tokens; ++i) {
            const bool breakLine = m_paragraphs && i > 0 && i % 60 == 0;
            co_yield LLMStreamEvent::token(breakLine ? QStringLiteral("\n\n") : words.at(i % words.size()));
            // Back to the event loop: posted layout requests and the paint run before the next token.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(0);
            co_await qCoro(timer).waitForTimeout();
            const qint64 now = clock.nsecsElapsed();
            frames.push_back(double(now - last) / 1e6);
            last = now;
        }
        co_yield LLMStreamEvent::finished();
    }

    std::vector<double> frames;

private:
    int m_tokens;
    bool m_paragraphs;
};

double meanAround(const std::vector<double>& frames, size_t at)
{
    const size_t from = at > 50 ? at - 50 : 0;
    const size_t to = std::min(frames.size(), at + 50);
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += frames[i];
    return to > from ? sum / double(to - from) : 0;
}

void BM_StreamReplyIntoOpenPanel(benchmark::State& state)
{
    const int tokens = int(state.range(0));
    const bool paragraphs = state.range(1) != 0;
    const bool panelOpen = state.range(2) != 0;
    for (auto _ : state) {
        TempDir dir;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("no-market.json")));
        AppCoordinatorOptions options;
        options.directory = dir.path();
        options.environment = environment;
        options.scheduler = std::make_shared<ManualPollScheduler>();
        options.secretStore = std::make_shared<InMemorySecretStore>();
        options.bundledMemesDirectory = std::optional<QString>();
        options.defaultProviderBaseURL = QStringLiteral("http://127.0.0.1:9/v1");
        AppCoordinator coordinator(options);
        QCoro::waitFor(coordinator.startUp());
        auto provider = std::make_shared<PacedProvider>(tokens, paragraphs);
        ChatService::Hooks hooks;
        hooks.mainProvider = [provider]() -> QCoro::Task<std::shared_ptr<LLMProvider>> { co_return provider; };
        coordinator.chat().configure(hooks);
        for (int i = 0; i < 20; ++i)
            coordinator.history().append(ChatMessage(
                QUuid::createUuid(), i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                QStringLiteral("An earlier message, number %1, long enough to wrap over a line or two of the panel.")
                    .arg(i),
                QDateTime::currentDateTimeUtc(), false));
        coordinator.chat().reload();

        ChatOverlayModel overlay(std::make_shared<ManualScheduler>());
        std::unique_ptr<ChatView> view;
        if (panelOpen) {
            view = std::make_unique<ChatView>(&coordinator, &overlay);
            view->setReduceMotion(true);
            view->resize(380, 560);
            view->show();
        }
        QCoreApplication::processEvents();

        bool ended = false;
        coordinator.chat().onActivityChange = [&ended](bool busy, bool) { ended = !busy; };
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        coordinator.chat().submit(QStringLiteral("plan my week"));
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double cpu = cpuSeconds() - cpuBefore;
        const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

        const std::vector<double>& frames = provider->frames;
        state.SetIterationTime(wallSeconds);
        state.counters["frame_ms_at_100"] = meanAround(frames, 100);
        state.counters["frame_ms_at_1000"] = meanAround(frames, 1000);
        state.counters["frame_ms_at_2000"] = meanAround(frames, frames.size() - 50);
        state.counters["frame_ms_max"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
        state.counters["frames_over_16ms"] =
            double(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; }));
        state.counters["reply_cpu_s"] = cpu;
        state.counters["cpu_us_per_token"] = cpu * 1e6 / tokens;
        state.counters["reply_chars"] = double(coordinator.chat().messages().last().text.size());
    }
}

BENCHMARK(BM_StreamReplyIntoOpenPanel)
    ->Args({2000, 1, 1})
    ->Args({2000, 0, 1})
    ->Args({2000, 1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
