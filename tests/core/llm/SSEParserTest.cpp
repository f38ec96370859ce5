/*
 * Feeds raw bytes of event streams to the chat parser and compares the events it yields, written
 * as short text lines, with the expected ones. Most cases go through parsePieces, which pushes the
 * pieces into one parser and then calls finish(); the tests that also look at isDone() or error()
 * drive the parser themselves. The parser keeps unfinished lines and tool calls between calls to
 * feed(), which is why the same reply is cut in many places. The last tests cover the collector
 * for HTTP error bodies and the texts and role names of the records.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include "StreamTestSupport.h"
#include "llm/LLMMessage.h"
#include "llm/SSEParser.h"

namespace {

// A reply with comments, event names, both "data:" spellings, multi-byte text, two tool calls first seen in
// the order 1, 0 whose name and arguments arrive in pieces, and a usage-only final chunk.
const QByteArray replyBody = QByteArrayLiteral(
    ": keep-alive\n"
    "event: message\n"
    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"H\xC3\xA9\"}}]}\n"
    "\n"
    "data:{\"choices\":[{\"delta\":{\"content\":\"llo \xF0\x9F\x90\xAD\"}}]}\n"
    "\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":"
    "{\"name\":\"memory_\",\"arguments\":\"{\\\"q\\\":\"}}]}}]}\n"
    "\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\",\"function\":"
    "{\"name\":\"read_note\",\"arguments\":\"\"}}]}}]}\n"
    "\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":"
    "{\"name\":\"read_section\",\"arguments\":\"\\\"\xC3\xBCn\xC3\xAF\\\"}\"}}]}}]}\n"
    "\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{}\"}}]}}]}\n"
    "\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":7}}\n"
    "\n"
    "data: [DONE]\n"
    "\n");

// Worked out from replyBody: tokens and usage appear in the order of their lines, tool calls only
// at the end and sorted by index, so call_a with index 0 comes first. The name of call_b is
// "read_section" because a later name replaces "memory_", while its arguments are joined from
// {"q": and "ünï"}.
QStringList replyEvents()
{
    return {
        QStringLiteral("token:Hé"),
        QStringLiteral("token:llo 🐭"),
        QStringLiteral("usage:12/7"),
        QStringLiteral("calls:[call_a read_note raw={} parsed={} | call_b read_section raw={\"q\":\"ünï\"} "
                       "parsed={\"q\":\"ünï\"}]"),
        QStringLiteral("finished"),
    };
}

// One parser and one event list serve all pieces, since half a line or half a character from one
// piece has to be completed by the next.
QStringList parsePieces(const QList<QByteArray>& pieces, bool finish = true)
{
    ChatStreamParser parser;
    QList<LLMStreamEvent> events;
    for (const QByteArray& piece : pieces)
        parser.feed(piece, events);
    // finish() handles a last line without a line end, and if no [DONE] came it also reports the
    // held tool calls and the finished event.
    if (finish)
        parser.finish(events);
    return describe(events);
}

QStringList parseWhole(const QByteArray& body)
{
    return parsePieces({body});
}

// Takes a copy because replace() changes the array in place. The inserted text isn't searched
// again, so "\r\n" in place of "\n" doesn't grow without end.
QByteArray withTerminator(QByteArray body, const QByteArray& terminator)
{
    return body.replace("\n", terminator);
}

TEST(ChatStreamParser, SameEventsHoweverTheBytesAreCut)
{
    // The three line ends an event stream may use. "\r" alone is the hard one: at the end of a
    // piece it may be a whole line end or the first half of "\r\n".
    for (const QByteArray& terminator : {QByteArray("\n"), QByteArray("\r\n"), QByteArray("\r")}) {
        // Written as hex, for example 0d0a, because the characters themselves would be invisible
        // in the failure message.
        SCOPED_TRACE(terminator.toHex().toStdString());
        const QByteArray body = withTerminator(replyBody, terminator);

        // The uncut body comes first, so that a failure here points to the line ends and not to
        // the cutting.
        EXPECT_EQ(parseWhole(body), replyEvents());

        QList<QByteArray> bytes;
        for (char c : body)
            bytes.append(QByteArray(1, c));
        EXPECT_EQ(parsePieces(bytes), replyEvents()) << "one byte at a time";

        // Every cut point: inside lines, between "\r" and "\n", inside multi-byte characters.
        for (qsizetype cut = 1; cut < body.size(); ++cut) {
            // ASSERT leaves the test at the first bad position, which would otherwise be followed
            // by a flood of similar failures.
            const QStringList events = parsePieces({body.left(cut), body.mid(cut)});
            ASSERT_EQ(events, replyEvents()) << "cut at " << cut;
        }
        // Trying each pair of cuts would grow with the square of the length, so the steps of 7 and
        // 13 take about one pair in 91. The second cut starts at the first, which makes the middle
        // piece empty at times. The additional empty piece checks that feeding nothing changes
        // nothing, even in the middle of a line.
        for (qsizetype first = 1; first < body.size(); first += 7) {
            for (qsizetype second = first; second < body.size(); second += 13) {
                const QStringList events =
                    parsePieces({body.left(first), body.mid(first, second - first), QByteArray(), body.mid(second)});
                ASSERT_EQ(events, replyEvents()) << "cuts at " << first << " and " << second;
            }
        }
    }
}

TEST(ChatStreamParser, EndOfStream)
{
    // Has no line end of its own: each case adds what it needs, and one case leaves it out.
    const QByteArray hi = "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}";
    const QByteArray call =
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"n\","
        "\"arguments\":\"{}\"}}]}}]}";
    struct Case
    {
        const char* name;
        QByteArray body;
        QStringList events;
    };
    // The field name is matched with its case, so "DATA: [DONE]" is skipped and the token after it
    // still counts. Spaces and tabs around [DONE] are ignored. A missing [DONE] isn't an error:
    // the end of the body completes the reply, with its tool calls ahead of finished.
    const QList<Case> cases = {
        {"[DONE] without a blank line or newline", hi + "\n\ndata: [DONE]", {"token:hi", "finished"}},
        {"[DONE] without a space", "data:[DONE]\n", {"finished"}},
        {"[DONE] padded with tabs", "data:\t[DONE] \t\n", {"finished"}},
        {"upper-case DATA is not a data line", "DATA: [DONE]\n" + hi + "\n", {"token:hi", "finished"}},
        {"no [DONE]: calls and finished all the same", call + "\n\n", {"calls:[c1 n raw={} parsed={}]", "finished"}},
        {"last data line without terminator and no [DONE]", hi, {"token:hi", "finished"}},
        {"lines after [DONE] are ignored", "data: [DONE]\n\n" + hi + "\n\n", {"finished"}},
        {"empty body", "", {"finished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseWhole(c.body), c.events);
    }
}

TEST(ChatStreamParser, FinishAfterDoneAddsNothing)
{
    ChatStreamParser parser;
    QList<LLMStreamEvent> events;
    parser.feed("data: [DONE]\n", events);
    // A single line end is enough: the parser acts on the data line itself and doesn't wait for
    // the blank line that closes the event.
    EXPECT_TRUE(parser.isDone());
    // Once done, the parser drops further input, and finish() must not add a second finished
    // event.
    parser.feed("data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n", events);
    parser.finish(events);
    EXPECT_EQ(describe(events), QStringList{"finished"});
}

QByteArray dataLine(const QByteArray& json)
{
    return "data: " + json + "\n\n";
}

TEST(ChatStreamParser, AssemblesToolCalls)
{
    struct Case
    {
        const char* name;
        // Each chunk becomes a data line of its own, and no [DONE] is added, so the calls are
        // reported by finish().
        QList<QByteArray> chunks;
        QString calls;
    };
    // An entry without index takes its position in the list, so single entries from two chunks
    // both land on key 0 and merge. A missing ID becomes "call_" and the key: index 4 gives
    // call_4, even though call 3 is dropped for lack of a name. Empty IDs and names don't
    // overwrite earlier values. Keys are compared as numbers, since as text "10" would come before
    // "9".
    const QList<Case> cases = {
        {"deltas without index merge into key 0",
         {R"({"choices":[{"delta":{"tool_calls":[{"id":"x","function":{"name":"a","arguments":"{\"k\""}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":":1}"}}]}}]})"},
         R"(calls:[x a raw={"k":1} parsed={"k":1}])"},
        {"missing index is the position in the list",
         {R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"a"}},{"function":{"name":"b"}}]}}]})"},
         "calls:[call_0 a raw= parsed={} | call_1 b raw= parsed={}]"},
        {"a later name replaces the earlier one",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"memory_"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"read_section"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"name":""}}]}}]})"},
         "calls:[call_0 read_section raw= parsed={}]"},
        {"a call whose name never arrives is dropped",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":3,"id":"z","function":{"arguments":"{}"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":4,"function":{"name":"kept"}}]}}]})"},
         "calls:[call_4 kept raw= parsed={}]"},
        {"invalid or non-object arguments parse as empty, raw text kept",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"a","arguments":"{\"k\":"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"b","arguments":"[1]"}}]}}]})"},
         R"(calls:[call_0 a raw={"k": parsed={} | call_1 b raw=[1] parsed={}])"},
        {"keys sort numerically",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":10,"function":{"name":"ten"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":9,"function":{"name":"nine"}}]}}]})"},
         "calls:[call_9 nine raw= parsed={} | call_10 ten raw= parsed={}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray body;
        for (const QByteArray& chunk : c.chunks)
            body += dataLine(chunk);
        // Exactly two events, so a call reported early or twice would fail as well.
        EXPECT_EQ(parseWhole(body), (QStringList{c.calls, "finished"}));
    }
}

TEST(ChatStreamParser, DecodesDataLinesStrictly)
{
    struct Case
    {
        const char* name;
        QByteArray json;
        QStringList events;
    };
    // A line is decoded completely before it yields events: the valid token "x" is lost because
    // the usage beside it has a text for a number. Null and unknown keys do no harm. Usage needs
    // at least one count to be reported, and the other then reads 0. It also comes before the
    // tokens of its own line, whatever the order of the keys.
    const QList<Case> cases = {
        {"content of the wrong type drops the line", R"({"choices":[{"delta":{"content":5}}]})", {}},
        {"a wrong type anywhere drops the whole line",
         R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":"3"}})",
         {}},
        {"fractional index drops the line",
         R"({"choices":[{"delta":{"tool_calls":[{"index":1.5,"function":{"name":"a"}}]}}]})",
         {}},
        {"null counts as absent", R"({"choices":[{"delta":{"content":null}}],"usage":null})", {}},
        {"empty content gives no token", R"({"choices":[{"delta":{"content":""}}]})", {}},
        {"a choice without delta adds nothing", R"({"choices":[{"finish_reason":"stop"}]})", {}},
        {"usage-only chunk with empty choices",
         R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
         {"usage:3/4"}},
        {"a missing count reads 0", R"({"usage":{"completion_tokens":4}})", {"usage:0/4"}},
        {"usage without counts is no event", R"({"usage":{}})", {}},
        {"usage comes before the tokens of its line",
         R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}],"usage":{"prompt_tokens":1}})",
         {"usage:1/0", "token:a", "token:b"}},
        {"unknown keys are ignored",
         R"({"id":"x","object":"chunk","choices":[{"index":0,"delta":{"content":"ok"}}]})",
         {"token:ok"}},
        {"not JSON", "{\"choices\":", {}},
        {"not an object", "[1,2]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList expected = c.events;
        // A dropped line doesn't end the stream or raise an error, so finished is expected in all
        // cases.
        expected << "finished";
        EXPECT_EQ(parseWhole(dataLine(c.json)), expected);
    }
}

TEST(ChatStreamParser, ServerErrorInTheStreamEndsItWithTheServersMessage)
{
    struct Case
    {
        QByteArray json;
        QString description;
    };
    // The text comes from error.message if there is one, or from the error itself if it is a
    // string. Otherwise the whole error object is shown as compact JSON.
    const QList<Case> cases = {
        {R"({"error":{"message":"Rate limit reached","type":"rate_limit","code":429}})",
         "Invalid response: Rate limit reached"},
        {R"({"error":"upstream overloaded"})", "Invalid response: upstream overloaded"},
        {R"({"error":{"code":500}})", R"(Invalid response: {"code":500})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        ChatStreamParser parser;
        QList<LLMStreamEvent> events;
        // Tokens on both sides of the error show that earlier events are kept and later lines,
        // even [DONE], are ignored.
        const QByteArray body = dataLine(R"({"choices":[{"delta":{"content":"par"}}]})") + dataLine(c.json) +
                                dataLine(R"({"choices":[{"delta":{"content":"after"}}]})") + "data: [DONE]\n\n";
        parser.feed(body, events);
        parser.finish(events);

        // No finished event after an error, not even from finish(), so a consumer can't mistake
        // the broken reply for a complete one.
        EXPECT_EQ(describe(events), QStringList{"token:par"});
        // An error also counts as done: there is nothing more to read, although [DONE] was never
        // reached.
        EXPECT_TRUE(parser.isDone());
        ASSERT_TRUE(parser.error());
        EXPECT_EQ(parser.error()->kind(), LLMError::Kind::invalidResponse);
        EXPECT_EQ(parser.error()->description(), c.description);
    }

    // A null error member is no error.
    ChatStreamParser parser;
    QList<LLMStreamEvent> events;
    // The null error shares its line with a token, so the rest of the line must still be read.
    parser.feed(dataLine(R"({"error":null,"choices":[{"delta":{"content":"ok"}}]})"), events);
    parser.finish(events);
    EXPECT_FALSE(parser.error());
    EXPECT_EQ(describe(events), (QStringList{"token:ok", "finished"}));
}

TEST(ErrorBodyCollector, JoinsLinesAndStopsAfterTwoThousandCharacters)
{
    ErrorBodyCollector small;
    // The "\r" and "\n" of one line end are split over two calls. The lines are joined without a
    // separator, the blank one adds nothing, and "tail" has no line end, so it is only added by
    // finish().
    small.feed("{\"error\":\r");
    small.feed("\n\"bad\"}\n\ntail");
    small.finish();
    EXPECT_EQ(small.text(), QStringLiteral("{\"error\":\"bad\"}tail"));
    EXPECT_FALSE(small.isFull());

    ErrorBodyCollector large;
    const QByteArray line = QByteArray(99, 'x') + "\n";
    // Thirty lines would be 2,970 characters, more than enough. The loop should stop after 21,
    // because 20 * 99 = 1,980 is still below 2,000 and 21 * 99 = 2,079 is not. The upper bound
    // keeps it from running forever if the collector never reports itself full.
    for (int i = 0; i < 30 && !large.isFull(); ++i)
        large.feed(line);
    EXPECT_TRUE(large.isFull());
    EXPECT_EQ(large.text().size(), 2079) << "21 whole lines: the one that passes 2,000 is kept whole";
    // A full collector ignores further lines, so the text can't grow with an endless error body.
    large.feed(line);
    EXPECT_EQ(large.text().size(), 2079);

    // Characters are what the user sees: 1,500 accented letters made of two code points each stay below.
    ErrorBodyCollector combining;
    QString accented;
    for (int i = 0; i < 1500; ++i)
        accented += QStringLiteral("e\u0301");
    // 3,000 code points, but 1,500 visible characters: counting code points would fill the
    // collector. The line end matters, since it completes the line and so makes it count without a
    // call to finish().
    combining.feed(accented.toUtf8() + "\n");
    EXPECT_FALSE(combining.isFull());
}

TEST(LLMRecords, ErrorDescriptionsAndRoleNames)
{
    // The emoji is the 300th visible character and takes two QChars, at positions 299 and 300.
    // Keeping 300 characters therefore means left(301), while left(300) would cut the pair in half
    // and leave an invalid string.
    const QString body = QString(299, QLatin1Char('a')) + QStringLiteral("🐭") + QString(700, QLatin1Char('b'));
    const LLMError http = LLMError::http(500, body);
    EXPECT_EQ(http.description(), QStringLiteral("API error 500: ") + body.left(301) + QStringLiteral("…"));
    // Shortening affects the description only; the body stays complete.
    EXPECT_EQ(http.body(), body);
    EXPECT_EQ(http.statusCode(), 500);
    // The ellipsis marks a shortened body, so an empty one gets none.
    EXPECT_EQ(LLMError::http(401, QString()).description(), QStringLiteral("API error 401: "));
    EXPECT_EQ(LLMError::notConfigured("x").description(), QStringLiteral("Model not configured: x"));
    EXPECT_EQ(LLMError::invalidResponse("not an HTTP response").description(),
              QStringLiteral("Invalid response: not an HTTP response"));

    EXPECT_EQ(LLMMessage::roleFromText("tool"), LLMMessage::Role::tool);
    EXPECT_EQ(LLMMessage::roleFromText("system"), LLMMessage::Role::system);
    // Role names are matched exactly. Unknown or empty text gives no role instead of falling back
    // to one.
    EXPECT_EQ(LLMMessage::roleFromText("Tool"), std::nullopt);
    EXPECT_EQ(LLMMessage::roleFromText(""), std::nullopt);
}

} // namespace
