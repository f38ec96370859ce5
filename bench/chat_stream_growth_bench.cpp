// Whether a streamed character costs more as the reply grows: the real program on the test display
// (QUILLMERE_TEST_X11_DISPLAY; bench/chat_stream_measure.sh starts one), its chat panel opened by a click on the
// buddy, streams one reply from the loopback server at 4 characters every 80 ms, as a model does. The program's main
// thread's and all its threads' wake-ups a second (voluntary and involuntary context switches) and its CPU share are
// taken over the first and the last 10 s of the reply, with the ratio of last to first.
//
// BM_StreamIntoOpenPanel/0: one running text of 10,000 characters; /1: 500 short paragraphs.
//
// Both windows stream at the real rate. Between them the rest of the reply comes 100 characters every 80 ms, in the
// same 4-character pieces, so the last window starts on the whole reply less its last 10 s; QUILLMERE_BENCH_REAL_TIME=1
// streams all of it at the real rate (200 s and more a reply).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "support/DisplayBenchMain.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/ModelStream.h"
#include "support/ProcessStats.h"
#include "support/TempDir.h"
#include "support/X11Input.h"

namespace {

const QString userText = QStringLiteral("Tell me everything about my week");
constexpr int pieceChars = 4;
constexpr int pieceMs = 80;
constexpr int windowPieces = 10000 / pieceMs; // 10 s
constexpr int middlePiecesPerChunk = 25;

template <typename Condition> bool waitFor(Condition condition, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void runEventLoopFor(int milliseconds)
{
    waitFor([] { return false; }, milliseconds);
}

QString longReply()
{
    static const QStringList sentences{
        QStringLiteral("Monday starts with the seminar at nine, so the reading is best done on Sunday evening. "),
        QStringLiteral("Tuesday is free until the afternoon lab, a good stretch for the essay's second part. "),
        QStringLiteral("Wednesday has the dentist at eleven; take the bus, the car park is being rebuilt. "),
        QStringLiteral("Thursday is the long day: lectures from ten, then the study group until six. "),
        QStringLiteral("Friday the essay is due at noon, and the evening is yours, with nothing planned. "),
    };
    QString text;
    for (int i = 0; text.size() < 10000; ++i)
        text += sentences.at(i % sentences.size());
    return text.left(10000);
}

QString paragraphReply()
{
    QString text;
    for (int i = 1; i <= 500; ++i)
        text += QStringLiteral("Point %1: rest a little.\n\n").arg(i);
    return text;
}

// The reply in 4-character pieces, one SSE event each: one piece a chunk in the two measured windows, several in
// between unless the whole reply streams at the real rate.
struct Schedule
{
    FakeResponse response;
    int lastWindowFirstChunk = 0;
};

Schedule scheduleFor(const QString& reply, bool realTime)
{
    QList<QByteArray> events;
    for (qsizetype at = 0; at < reply.size(); at += pieceChars)
        events << deltaEvent(QJsonObject{{"content", reply.mid(at, pieceChars)}});
    const qsizetype lastWindowFrom = events.size() - windowPieces;
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < events.size();) {
        const int take = realTime || i < windowPieces || i >= lastWindowFrom
                             ? 1
                             : int(std::min<qsizetype>(middlePiecesPerChunk, lastWindowFrom - i));
        QByteArray chunk;
        for (int k = 0; k < take; ++k)
            chunk += events.at(i + k);
        chunks << chunk;
        i += take;
    }
    Schedule schedule;
    schedule.lastWindowFirstChunk = int(chunks.size()) - windowPieces;
    chunks << "data: [DONE]\n\n";
    schedule.response = FakeResponse::sse(chunks, pieceMs);
    return schedule;
}

struct Window
{
    double seconds = 0;
    double cpuPercent = 0;
    double mainCpuPercent = 0;
    double mainWakeups = 0;
    double allWakeups = 0;
    // Threads besides the main one that woke more than once a second.
    int busyThreads = 0;
    // Those threads by name, with their wake-ups a second.
    QStringList busyNames;
};

struct Snapshot
{
    QHash<qint64, BenchProcess::ThreadCounters> threads;
    QElapsedTimer at;
};

Snapshot snapshot(qint64 pid)
{
    Snapshot s;
    s.at.start();
    s.threads = BenchProcess::threadCounters(pid);
    return s;
}

Window windowBetween(qint64 pid, const Snapshot& from, const Snapshot& to)
{
    Window w;
    w.seconds = double(to.at.msecsSinceReference() - from.at.msecsSinceReference()) / 1e3;
    const BenchProcess::ThreadCounters all = BenchProcess::spentSince(from.threads, to.threads);
    const BenchProcess::ThreadCounters main = to.threads.value(pid);
    const BenchProcess::ThreadCounters mainBefore = from.threads.value(pid);
    w.cpuPercent = 100.0 * all.cpuNanoseconds / 1e9 / w.seconds;
    w.mainCpuPercent = 100.0 * (main.cpuNanoseconds - mainBefore.cpuNanoseconds) / 1e9 / w.seconds;
    w.mainWakeups = (main.wakeups - mainBefore.wakeups) / w.seconds;
    w.allWakeups = all.wakeups / w.seconds;
    for (auto it = to.threads.begin(); it != to.threads.end(); ++it) {
        if (it.key() == pid)
            continue;
        const double woken = it->wakeups - from.threads.value(it.key()).wakeups;
        if (woken / w.seconds <= 1.0)
            continue;
        ++w.busyThreads;
        QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(it.key()));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QString();
        w.busyNames << QStringLiteral("%1 %2").arg(name).arg(woken / w.seconds, 0, 'f', 0);
    }
    return w;
}

void streamIntoOpenPanel(benchmark::State& state)
{
    const bool paragraphs = state.range(0) != 0;
    const bool realTime = qEnvironmentVariableIntValue("QUILLMERE_BENCH_REAL_TIME") == 1;
    auto input = X11Input::open(benchDisplayName());
    if (!input) {
        state.SkipWithError("no X display with XTEST: bench/chat_stream_measure.sh starts one");
        return;
    }
    const QString reply = paragraphs ? paragraphReply() : longReply();
    const Schedule schedule = scheduleFor(reply, realTime);
    for (auto _ : state) {
        FakeHttpServer server;
        int chatRequests = 0;
        server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (request.path.endsWith("chat/completions") && request.body.contains(userText.toUtf8()) &&
                !request.body.contains("response_format")) {
                ++chatRequests;
                return schedule.response;
            }
            return std::nullopt;
        });
        TempDir home;
        QDir().mkpath(home.file("data/TobbinDaror"));
        home.write("data/TobbinDaror/settings.json",
                   QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}}).toJson());
        LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
        if (!app.start(benchDisplayName(), server, home) || !app.clickBuddy(*input)) {
            state.SkipWithError("the program showed no buddy");
            return;
        }
        const X11Display::WindowId panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
        if (!panel || !waitFor([&] { return input->display().activeWindow() == panel; }, 10000)) {
            state.SkipWithError("the chat panel did not open");
            return;
        }
        // The open animation and the landing are over.
        runEventLoopFor(1500);

        std::optional<Snapshot> firstFrom, firstTo, lastFrom, lastTo;
        const qint64 pid = app.pid();
        QObject::connect(&server, &FakeHttpServer::chunkSent, &server, [&](int index, int) {
            if (index == 0)
                firstFrom = snapshot(pid);
            else if (index == windowPieces)
                firstTo = snapshot(pid);
            else if (index == schedule.lastWindowFirstChunk)
                lastFrom = snapshot(pid);
            // The [DONE] chunk goes 80 ms after the last piece.
            else if (index == schedule.lastWindowFirstChunk + windowPieces)
                lastTo = snapshot(pid);
        });
        if (!input->typeText(userText + "\n") || !waitFor([&] { return chatRequests >= 1; }, 30000)) {
            state.SkipWithError("the message never reached the model");
            return;
        }
        const int chunks = int(schedule.response.chunks.size());
        if (!waitFor([&] { return lastTo.has_value(); }, (chunks + 100) * pieceMs)) {
            state.SkipWithError("the reply did not stream to its end");
            return;
        }
        const Window first = windowBetween(pid, *firstFrom, *firstTo);
        const Window last = windowBetween(pid, *lastFrom, *lastTo);
        app.end();

        state.SetIterationTime(first.seconds + last.seconds);
        state.counters["reply_chars"] = double(reply.size());
        const auto count = [&](const char* prefix, const Window& w) {
            const std::string p(prefix);
            state.counters[p + "main_wakeups"] = w.mainWakeups;
            state.counters[p + "all_wakeups"] = w.allWakeups;
            state.counters[p + "cpu_pct"] = w.cpuPercent;
            state.counters[p + "main_cpu_pct"] = w.mainCpuPercent;
            state.counters[p + "busy_threads"] = w.busyThreads;
        };
        count("first_", first);
        count("last_", last);
        state.counters["ratio_main_wakeups"] = last.mainWakeups / first.mainWakeups;
        state.counters["ratio_all_wakeups"] = last.allWakeups / first.allWakeups;
        state.counters["ratio_cpu"] = last.cpuPercent / first.cpuPercent;

        printf(
            "\n%s, %lld characters, %s:\n"
            "| 10 s window | main wake-ups/s | all wake-ups/s | CPU %% | main-thread CPU %% | other threads awake |\n"
            "|---|---|---|---|---|---|\n",
            paragraphs ? "500 short paragraphs" : "one running text", qlonglong(reply.size()),
            realTime ? "all at the real rate" : "the middle fast-forwarded");
        for (const auto& [name, w] : {std::pair{"first", first}, std::pair{"last", last}})
            printf("| %s | %.0f | %.0f | %.1f | %.1f | %d |\n", name, w.mainWakeups, w.allWakeups, w.cpuPercent,
                   w.mainCpuPercent, w.busyThreads);
        printf("| last / first | %.2f | %.2f | %.2f | | |\n\nOther threads awake (wake-ups a second): first %s; last "
               "%s\n\n",
               last.mainWakeups / first.mainWakeups, last.allWakeups / first.allWakeups,
               last.cpuPercent / first.cpuPercent, qPrintable(first.busyNames.join(QStringLiteral(", "))),
               qPrintable(last.busyNames.join(QStringLiteral(", "))));
        fflush(stdout);
    }
}

void BM_StreamIntoOpenPanel(benchmark::State& state)
{
    streamIntoOpenPanel(state);
}

} // namespace

BENCHMARK(BM_StreamIntoOpenPanel)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    return runDisplayBenchmarks(argc, argv, "bench/chat_stream_measure.sh");
}
