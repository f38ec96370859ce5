// Cost of reading a streamed chat reply: parsing server-sent events and assembling tool calls must stay
// linear in the bytes received, however finely the network cuts them.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include "llm/SSEParser.h"

namespace {

QList<QByteArray> tokenReply(int tokens)
{
    QList<QByteArray> chunks;
    chunks.reserve(tokens + 2);
    for (int i = 0; i < tokens; ++i)
        chunks.append("data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                      "\"delta\":{\"content\":\" w" +
                      QByteArray::number(i % 1000) + "\"}}]}\n\n");
    chunks.append("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":900,\"completion_tokens\":" +
                  QByteArray::number(tokens) + "}}\n\n");
    chunks.append("data: [DONE]\n\n");
    return chunks;
}

QList<QByteArray> toolCallReply(int fragments)
{
    QList<QByteArray> chunks;
    for (int call = 0; call < 4; ++call)
        chunks.append("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + QByteArray::number(call) +
                      ",\"id\":\"call_" + QByteArray::number(call) +
                      "\",\"function\":{\"name\":\"memory_write\","
                      "\"arguments\":\"{\\\"text\\\":\\\"\"}}]}}]}\n\n");
    for (int i = 0; i < fragments; ++i)
        chunks.append("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + QByteArray::number(i % 4) +
                      ",\"function\":{\"arguments\":\"fragment " + QByteArray::number(i) + " \"}}]}}]}\n\n");
    for (int call = 0; call < 4; ++call)
        chunks.append("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + QByteArray::number(call) +
                      ",\"function\":{\"arguments\":\"\\\"}\"}}]}}]}\n\n");
    chunks.append("data: [DONE]\n\n");
    return chunks;
}

// Re-cuts a body into pieces of `size` bytes, ignoring where lines end.
QList<QByteArray> recut(const QList<QByteArray>& chunks, qsizetype size)
{
    const QByteArray body = chunks.join();
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < body.size(); at += size)
        pieces.append(body.mid(at, size));
    return pieces;
}

void run(benchmark::State& state, const QList<QByteArray>& chunks)
{
    qint64 bytes = 0;
    for (const QByteArray& chunk : chunks)
        bytes += chunk.size();
    const double dataLines = double(chunks.join().count("data:"));
    qint64 events = 0;
    for (auto _ : state) {
        ChatStreamParser parser;
        QList<LLMStreamEvent> out;
        for (const QByteArray& chunk : chunks) {
            parser.feed(chunk, out);
            events += out.size();
            benchmark::DoNotOptimize(out.data());
            out.clear();
        }
        parser.finish(out);
        events += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    const double megabytes = double(bytes) / 1e6;
    const double eventsPerIteration = double(events) / double(state.iterations());
    state.counters["MB"] = megabytes;
    state.counters["events"] = eventsPerIteration;
    // Seconds of CPU per megabyte, per received data line and per delivered event.
    state.counters["s_per_MB"] =
        benchmark::Counter(megabytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["s_per_data_line"] =
        benchmark::Counter(dataLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["s_per_event"] = benchmark::Counter(
        eventsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One token per network chunk; the range shows the cost grows with the reply, not faster.
void BM_TokenReply(benchmark::State& state)
{
    run(state, tokenReply(int(state.range(0))));
}
BENCHMARK(BM_TokenReply)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The same reply cut every 7 bytes: inside lines and characters.
void BM_TokenReplyCutEvery7Bytes(benchmark::State& state)
{
    run(state, recut(tokenReply(int(state.range(0))), 7));
}
BENCHMARK(BM_TokenReplyCutEvery7Bytes)->Arg(20000)->Unit(benchmark::kMillisecond);

// Four calls whose arguments arrive in fragments, interleaved.
void BM_ToolCallFragments(benchmark::State& state)
{
    run(state, toolCallReply(int(state.range(0))));
}
BENCHMARK(BM_ToolCallFragments)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);

// One long data line (a 1 MB argument fragment) arriving 16 bytes at a time.
void BM_OneLongLine(benchmark::State& state)
{
    const QByteArray line = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"n\","
                            "\"arguments\":\"" +
                            QByteArray(qsizetype(state.range(0)), 'x') + "\"}}]}}]}\n\ndata: [DONE]\n\n";
    run(state, recut({line}, 16));
}
BENCHMARK(BM_OneLongLine)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

