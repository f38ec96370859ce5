// The streamed chat reply reader: the same bytes cut into network reads in any way give the same events, and a
// stream always ends in exactly one way.

#include "FuzzSupport.h"
#include "llm/SSEParser.h"

namespace {

struct Outcome
{
    QList<LLMStreamEvent> events;
    std::optional<LLMError> error;
};

template <typename Cuts> Outcome parse(const QByteArray& body, Cuts nextCut)
{
    ChatStreamParser parser;
    Outcome out;
    qsizetype at = 0;
    while (at < body.size()) {
        const qsizetype n = std::min<qsizetype>(nextCut(), body.size() - at);
        parser.feed(QByteArrayView(body).sliced(at, n), out.events);
        at += n;
    }
    parser.finish(out.events);
    FUZZ_CHECK(parser.isDone());
    out.error = parser.error();
    return out;
}

QString collectError(const QByteArray& body, qsizetype step)
{
    ErrorBodyCollector collector;
    for (qsizetype at = 0; at < body.size() && !collector.isFull(); at += step)
        collector.feed(QByteArrayView(body).sliced(at, std::min(step, body.size() - at)));
    collector.finish();
    return collector.text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The last byte seeds the chunking, as libFuzzer's data provider would take it.
    const uint8_t seed = size > 0 ? data[size - 1] : 0;
    const QByteArray body = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));

    const Outcome whole = parse(body, [&] { return body.size() + 1; });
    const Outcome bytewise = parse(body, [] { return qsizetype(1); });
    quint32 state = seed * 2654435761u + 1;
    const Outcome random = parse(body, [&] {
        state = state * 1103515245u + 12345u;
        return qsizetype(1 + (state >> 16) % 17);
    });
    FUZZ_CHECK(whole.events == bytewise.events);
    FUZZ_CHECK(whole.events == random.events);
    FUZZ_CHECK(whole.error.has_value() == bytewise.error.has_value());
    FUZZ_CHECK(whole.error.has_value() == random.error.has_value());
    FUZZ_CHECK(!whole.error || whole.error->description() == random.error->description());

    // A stream ends with an error (no closing events) or with finished, preceded by toolCalls when there were
    // calls; nothing follows finished, and toolCalls comes once and carries named calls.
    qsizetype finished = 0, toolCalls = 0;
    for (qsizetype i = 0; i < whole.events.size(); ++i) {
        const LLMStreamEvent& event = whole.events[i];
        if (event.kind() == LLMStreamEvent::Kind::finished) {
            ++finished;
            FUZZ_CHECK(i == whole.events.size() - 1);
        } else if (event.kind() == LLMStreamEvent::Kind::toolCalls) {
            ++toolCalls;
            FUZZ_CHECK(i == whole.events.size() - 2);
            FUZZ_CHECK(!event.calls().isEmpty());
            for (const LLMToolCall& call : event.calls())
                FUZZ_CHECK(!call.name.isEmpty() && !call.id.isEmpty());
        }
    }
    FUZZ_CHECK(finished == (whole.error ? 0 : 1));
    FUZZ_CHECK(toolCalls <= 1);

    // An error body is read the same way however it is cut, and stays bounded.
    const QString errorText = collectError(body, body.size() + 1);
    FUZZ_CHECK(errorText == collectError(body, 1 + seed % 7));
    return 0;
}
