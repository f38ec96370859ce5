/*
 * Drives ChatService through whole chat turns against a local fake HTTP server that plays back
 * scripted model streams. A test queues replies, submits a message, runs the Qt event loop until
 * the turn reports its end, and then compares the recorded hook events, the stored history and the
 * requests the server received. The fixture owns the real stores and provider together with fake
 * tool and screenshot back ends, and its hooks append to one event log that most waiting relies
 * on. Replies are served in the order queued, so they must be queued before the request that needs
 * them. The last test calls static helpers directly and needs no fixture.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>

#include <QCoroTimer>

#include "integrations/ScreenCapturing.h"
#include "chat/ChatService.h"
#include "llm/LLMError.h"
#include "llm/OpenAICompatibleProvider.h"
#include "llm/UsageCounter.h"
#include "memory/ChatHistoryStore.h"
#include "memory/MemoryStore.h"
#include "support/ModelStream.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Cancellation.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

// A streamed plain reply, one chunk per piece, with a usage chunk at the end.
FakeResponse textReply(const QStringList& pieces, int promptTokens = 10, int completionTokens = 5)
{
    // Empty or blank pieces still produce a chunk, which is how the tests stage a reply that
    // arrives but says nothing.
    QList<QByteArray> chunks;
    for (const QString& p : pieces)
        chunks.append(deltaEvent(QJsonObject{{"content", p}}));
    // The usage chunk has an empty choices array, as in the OpenAI streaming format, so a reader
    // must not assume that a first choice exists.
    chunks.append(sseEvent(
        QJsonObject{{"choices", QJsonArray{}},
                    {"usage", QJsonObject{{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}}}}));
    chunks.append("data: [DONE]\n\n");
    return FakeResponse::sse(chunks);
}

// One scripted tool call. The arguments are raw JSON text, because the stream delivers them as
// text fragments.
struct Call
{
    QString id;
    QString name;
    QString arguments;
};

// Tool-call deltas: every call's arguments split in two fragments, the fragments of different calls interleaved.
FakeResponse toolReply(const QList<Call>& calls, const QString& text = QString())
{
    QList<QByteArray> chunks;
    if (!text.isEmpty())
        chunks.append(deltaEvent(QJsonObject{{"content", text}}));
    // The opening delta of a call gives its id and name with empty arguments. Later fragments
    // carry just the index, so the receiver has to match them to their call by that index.
    for (int i = 0; i < calls.size(); ++i) {
        const QJsonObject head{{"index", i},
                               {"id", calls[i].id},
                               {"type", "function"},
                               {"function", QJsonObject{{"name", calls[i].name}, {"arguments", ""}}}};
        chunks.append(deltaEvent(QJsonObject{{"tool_calls", QJsonArray{head}}}));
    }
    // The outer loop runs over halves, so two calls arrive as first half of 0, first half of 1,
    // second half of 0, second half of 1. Even "{}" is cut into "{" and "}", so no fragment can be
    // parsed alone.
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < calls.size(); ++i) {
            const QString& a = calls[i].arguments;
            const QString part = half == 0 ? a.left(a.size() / 2) : a.mid(a.size() / 2);
            const QJsonObject delta{{"index", i}, {"function", QJsonObject{{"arguments", part}}}};
            chunks.append(deltaEvent(QJsonObject{{"tool_calls", QJsonArray{delta}}}));
        }
    }
    chunks.append(deltaEvent(QJsonObject{}, "tool_calls"));
    chunks.append("data: [DONE]\n\n");
    return FakeResponse::sse(chunks);
}

// Stands in for the memory tools. It records each batch as it was handed over and answers with a
// predictable text; rules_list is reported as failed so that tests can see how a failure is shown.
class FakeExecutor : public MemoryToolExecutor
{
public:
    QList<QList<MemoryToolCall>> batches;
    QCoro::Task<QList<MemoryToolResult>> executeAll(QList<MemoryToolCall> calls) override
    {
        batches.append(calls);
        QList<MemoryToolResult> results;
        for (const MemoryToolCall& c : calls)
            results.append(MemoryToolResult{c.name, c.name != QStringLiteral("rules_list"),
                                            QStringLiteral("result of ") + c.name});
        co_return results;
    }
};

// Stands in for the screen. A test can hold a capture open with the gate, make it fail with an
// error, and see afterwards which context each capture was asked for.
class FakeCapturer : public ScreenCapturing
{
public:
    // Counts captures started and is raised before the gate is awaited, so a test can wait for the
    // moment a capture is pending.
    int attempts = 0;
    // Counts captures that got past the gate, including those that then fail, since it is raised
    // before the error is thrown.
    int finished = 0;
    std::optional<ScreenCaptureError> failWith;
    // When set, a capture waits until this future finishes.
    std::optional<QFuture<void>> gate;
    // Each capture's context: the one noted by the caller, or none for "whatever is in front now".
    QList<std::optional<FrontmostContext>> contexts;
    std::optional<FrontmostContext> frontmostContext() override { return FrontmostContext{"Editor", 7, 70}; }
    QCoro::Task<CapturedScreenshot> captureForContext(QSet<QString> excluded, FrontmostContext frontmost) override
    {
        // The context is noted before the capture starts, so it is recorded even when the capture
        // fails.
        contexts.append(frontmost);
        return capture(std::move(excluded));
    }
    QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excluded) override
    {
        contexts.append(std::nullopt);
        return capture(std::move(excluded));
    }

private:
    QCoro::Task<CapturedScreenshot> capture(QSet<QString>)
    {
        ++attempts;
        if (gate) {
            // The copy lives in the coroutine frame, so the wait does not depend on the member
            // staying unchanged while the capture is suspended.
            QFuture<void> waiting = *gate;
            co_await waiting;
        }
        ++finished;
        if (failWith)
            throw *failWith;
        co_return CapturedScreenshot{QByteArray("\xff\xd8jpeg", 6), QStringLiteral("window of Editor")};
    }
};

QJsonObject bodyOf(const FakeRequest& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

QJsonArray messagesOf(const FakeRequest& r)
{
    return bodyOf(r).value("messages").toArray();
}

// Holds everything a turn needs and records what the service reports. Most tests queue replies on
// the server, call submitAndWait, and then inspect events, history and the server's requests.
// Hooks read fixture members when they are called, so a test can change behaviour between turns
// without configuring again.
class ChatServiceTest : public ::testing::Test
{
protected:
    ChatServiceTest() : history(dir.path()), memory(dir.path()), usage(dir.path())
    {
        // The server is already constructed when this body runs, so its address can go into the
        // configuration.
        LLMConfiguration config;
        config.providerName = QStringLiteral("test");
        config.baseURL = server.baseUrl();
        config.modelID = QStringLiteral("test-model");
        config.apiKey = QStringLiteral("secret-key");
        config.includeStreamUsage = true;
        provider = std::make_shared<OpenAICompatibleProvider>(config, &network, 120.0);
        service = std::make_unique<ChatService>(history, memory, &usage);
        configure();
        // Booleans are formatted as 1 or 0, so a successful end reads "activity(0,1)" and a failed
        // or cancelled one "activity(0,0)". waitForOutcome searches for the "activity(0," prefix,
        // so this format must not change on its own.
        service->onActivityChange = [this](bool busy, bool ok) {
            events.append(QStringLiteral("activity(%1,%2)").arg(busy).arg(ok));
        };
        // Keeps the delivered list as well as its size. A turn without actions still calls the
        // hook with an empty list, which replaces what an earlier turn left in applied.
        service->onActions = [this](QList<DarorAction> actions) -> QCoro::Task<void> {
            events.append(QStringLiteral("actions(%1)").arg(actions.size()));
            applied = actions;
            co_return;
        };
        service->onTurnComplete = [this]() -> QCoro::Task<void> {
            events.append(QStringLiteral("complete"));
            co_return;
        };
    }

    // Builds a fresh set of hooks on each call, so a hook whose flag is off is left at its default
    // instead of being carried over from the previous configuration.
    void configure(bool withExecutor = true, bool withCapturer = false)
    {
        ChatService::Hooks hooks;
        // The flag is read on each call, which lets a test take the model away and bring it back
        // between turns. Both branches name the base pointer type because the conditional needs
        // one common type.
        hooks.mainProvider = [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
            co_return providerAvailable ? std::shared_ptr<LLMProvider>(provider) : std::shared_ptr<LLMProvider>();
        };
        if (withExecutor)
            hooks.toolExecutor = [this]() -> MemoryToolExecutor* { return &executor; };
        if (withCapturer)
            hooks.capturer = capturer;
        service->configure(hooks);
    }

    // Submits and waits until the turn has reported its outcome.
    void submitAndWait(const QString& text, bool withScreenshot = false)
    {
        // Taken before submitting, so that an event logged during submit itself is counted too.
        const qsizetype before = events.size();
        service->submit(text, withScreenshot);
        waitForOutcome(before);
    }

    // Looks for the end of a turn among the events from the given index on, so an earlier turn's
    // end is not mistaken for this one. Tests that clear the log first pass 0. After ten seconds
    // it returns without a failure of its own, and the checks that follow show what did not
    // happen.
    void waitForOutcome(qsizetype before)
    {
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(10000);
        while (guard.isActive()) {
            bool done = false;
            for (qsizetype i = before; i < events.size(); ++i)
                if (events[i].startsWith(QStringLiteral("activity(0,")))
                    done = true;
            if (done)
                break;
            // Events are processed in short slices so that the log is looked at again between
            // them. The guard timer also needs this loop, since it can fire only while events are
            // processed.
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }

    // Runs the event loop until the condition holds (false after ten seconds).
    bool spinUntil(const std::function<bool()>& condition)
    {
        // The condition is tested before any event is processed, so one that already holds returns
        // at once and leaves pending events untouched.
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        guard.start(10000);
        while (!condition()) {
            if (!guard.isActive())
                return false;
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

    // Reads the history store rather than the service's own list, so it shows what was saved, in
    // the form "role: text".
    QStringList storedTexts() const
    {
        QStringList out;
        for (const ChatMessage& m : history.messages())
            out.append(ChatMessage::roleRawValue(m.role) + QStringLiteral(": ") + m.text);
        return out;
    }

    // Declared first because the stores take its path while they are constructed. Members are
    // destroyed in reverse order, so the directory also outlasts the stores.
    TempDir dir;
    ChatHistoryStore history;
    MemoryStore memory;
    UsageCounter usage;
    FakeHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<OpenAICompatibleProvider> provider;
    bool providerAvailable = true;
    FakeExecutor executor;
    // Reaches the service only when a test configures it in; by default the service has no way to
    // take screenshots.
    std::shared_ptr<FakeCapturer> capturer = std::make_shared<FakeCapturer>();
    // Declared after the stores, the server, the provider and the fakes, so it is destroyed before
    // the objects it refers to.
    std::unique_ptr<ChatService> service;
    // The log of hook calls in the order they happened. Its exact sequence is what many tests
    // compare.
    QStringList events;
    QList<DarorAction> applied;
};

TEST_F(ChatServiceTest, AStoredChatIsShownFromConstructionAndAnnouncedOnceTheLoopRuns)
{
    history.append(ChatMessage(Uuids::make(), ChatMessage::Role::user, QStringLiteral("hi"),
                               QDateTime::currentDateTimeUtc(), false));
    ChatService fresh(history, memory, &usage);
    // Whatever reads the service before the event loop turns (the start-up's first state) sees the chat.
    EXPECT_EQ(fresh.messages().size(), 1);
    int announced = 0;
    // The connection is made after the constructor has returned, so the signal can be seen here
    // only because it is emitted later, from the event loop.
    QObject::connect(&fresh, &ChatService::messagesChanged, [&] { ++announced; });
    EXPECT_TRUE(spinUntil([&] { return announced == 1; }));
    EXPECT_EQ(fresh.messages().size(), 1);
}

TEST_F(ChatServiceTest, PlainReplyIsStoredAndReportedInHookOrder)
{
    server.enqueue(textReply({"Hel", "lo ", "there"}));
    int previews = 0;
    QObject::connect(service.get(), &ChatService::streamingPreviewChanged, [&] { ++previews; });
    // The surrounding spaces and the line break are removed before the text is stored and sent, as
    // the "hi" in both places below shows.
    submitAndWait(QStringLiteral("  hi  \n"));

    // The actions hook runs even with nothing to apply, and both hooks come before the final
    // activity report. Whoever sees "activity(0,1)" in such a turn can rely on both having run.
    EXPECT_EQ(events, (QStringList{"activity(1,0)", "actions(0)", "complete", "activity(0,1)"}));
    EXPECT_EQ(storedTexts(), (QStringList{"user: hi", "assistant: Hello there"}));
    EXPECT_EQ(service->messages().size(), 2);
    EXPECT_FALSE(service->isStreaming());
    EXPECT_EQ(service->streamingPreview(), QString());
    // The reply came in three text chunks, so the preview must have changed at least three times.
    // The bound is a minimum because clearing it may signal as well.
    EXPECT_GE(previews, 3);
    EXPECT_FALSE(service->lastError().has_value());

    ASSERT_EQ(server.requestCount(), 1);
    const QJsonArray sent = messagesOf(server.lastRequest());
    // Two messages and not three: the user text is in the history by now, but it is sent just
    // once, after the system prompt.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].toObject().value("role").toString(), QStringLiteral("system"));
    EXPECT_EQ(sent[1].toObject().value("content").toString(), QStringLiteral("hi"));
    EXPECT_FALSE(bodyOf(server.lastRequest()).value("tools").toArray().isEmpty());
    // This is the temperature of a request that offers native tools; the fallback test below sees
    // 0.7 once tools are left out.
    EXPECT_DOUBLE_EQ(bodyOf(server.lastRequest()).value("temperature").toDouble(), 0.4);
    // Usage reached usage.json.
    EXPECT_TRUE(dir.read(QStringLiteral("usage.json")).contains("10"));
}

TEST_F(ChatServiceTest, ActionBlockBecomesActionsAndIsHiddenFromTheStoredReply)
{
    // The fence opens in one chunk, the JSON is spread over the next three and the closing fence
    // comes last, so the block can be read only from the assembled reply.
    server.enqueue(textReply({"Sure, I'll set that up.\n\n```daror-actions\n",
                              R"({"actions":[{"type":"propose_reminder","proposalId":"rem-1","title":"Call mum"},)",
                              R"({"type":"set_temporary_mode","mode":"focus","minutes":30},)",
                              R"({"type":"set_temporary_mode","mode":"focus","minutes":30}]})", "\n```"}));
    submitAndWait(QStringLiteral("remind me to call mum"));
    EXPECT_EQ(storedTexts().last(), QStringLiteral("assistant: Sure, I'll set that up."));
    // Three actions were sent, but the two identical mode changes collapse into one, leaving the
    // reminder and a single mode change in their order.
    ASSERT_EQ(applied.size(), 2);
    EXPECT_EQ(applied[0].kind(), DarorAction::Case::proposeReminder);
    EXPECT_EQ(applied[1].kind(), DarorAction::Case::setTemporaryMode);
}

TEST_F(ChatServiceTest, NativeActionCallsAreAcknowledgedInOneRoundAndDeduplicatedWithTheBlock)
{
    // One reply mixes an action with a memory lookup. The executor gets just the lookup, while the
    // service answers the action itself.
    server.enqueue(toolReply({{"call_a", "propose_reminder", R"({"proposalId":"rem-1","title":"Call mum"})"},
                              {"call_b", "memory_find_notes", R"({"query":"mum"})"}}));
    server.enqueue(
        textReply({"Queued it.\n```daror-actions\n",
                   R"({"actions":[{"type":"propose_reminder","proposalId":"rem-1","title":"Block"}]})", "\n```"}));
    submitAndWait(QStringLiteral("remind me"));

    ASSERT_EQ(server.requestCount(), 2);
    ASSERT_EQ(executor.batches.size(), 1);
    EXPECT_EQ(executor.batches[0].size(), 1);
    EXPECT_EQ(executor.batches[0][0].name, QStringLiteral("memory_find_notes"));
    EXPECT_EQ(executor.batches[0][0].args.at(QStringLiteral("query")).stringValue(), QStringLiteral("mum"));
    // Actions are not listed as tool calls; the list names just the lookup.
    EXPECT_EQ(service->lastToolCalls(), QStringList{"memory_find_notes"});

    const QJsonArray follow = messagesOf(server.requests()[1]);
    // The follow-up ends with three messages: the assistant message repeating both calls, then one
    // result for each in the order of the calls. The chat API requires each call id to be
    // answered, so the action needs its acknowledgement too.
    const QJsonObject assistant = follow[follow.size() - 3].toObject();
    EXPECT_EQ(assistant.value("tool_calls").toArray().size(), 2);
    EXPECT_EQ(follow[follow.size() - 2].toObject().value("tool_call_id").toString(), QStringLiteral("call_a"));
    EXPECT_TRUE(follow[follow.size() - 2].toObject().value("content").toString().startsWith(
        QStringLiteral("registered as a pending proposal")));
    EXPECT_EQ(follow[follow.size() - 1].toObject().value("content").toString(),
              QStringLiteral("result of memory_find_notes"));

    // The block's proposal wins over the native one with the same id.
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied[0].proposal()->name, QStringLiteral("Block"));
}

TEST_F(ChatServiceTest, ToolRoundsStopAfterThree)
{
    // Four replies with two calls each are queued, one more than the limit, to show what happens
    // to the calls in the fourth.
    for (int i = 0; i < 4; ++i)
        server.enqueue(toolReply({{QStringLiteral("c%1").arg(i), "memory_find_notes", R"({"query":"x"})"},
                                  {QStringLiteral("r%1").arg(i), "rules_list", "{}"}}));
    server.enqueue(textReply({"Here is what I found."}));
    submitAndWait(QStringLiteral("dig deep"));
    // Three rounds run; the fourth reply's calls are not executed and, having no text, it is nudged once.
    EXPECT_EQ(executor.batches.size(), 3);
    // Three requests led to tool rounds, the fourth brought the calls that were not run, and the
    // fifth carried the nudge.
    EXPECT_EQ(server.requestCount(), 5);
    // The total runs over the whole turn, three rounds of two calls, while the list below holds
    // just the last round, with the failed call marked.
    EXPECT_EQ(service->totalToolCalls(), 6);
    EXPECT_EQ(service->lastToolCalls(), (QStringList{"memory_find_notes", "rules_list (failed)"}));
    EXPECT_TRUE(messagesOf(server.lastRequest())
                    .last()
                    .toObject()
                    .value("content")
                    .toString()
                    .startsWith(QStringLiteral("Your last reply came through empty")));
    EXPECT_EQ(storedTexts().last(), QStringLiteral("assistant: Here is what I found."));
}

TEST_F(ChatServiceTest, PromptBasedToolBlockRunsARoundAndFeedsResultsBack)
{
    // The tools arrive as a text block although native tools are enabled, so both forms are
    // accepted. describe_tool is answered by the service itself, with an error for the unknown
    // name.
    server.enqueue(textReply({"Let me look.\n```daror-tools\n",
                              R"({"tools":[{"name":"memory_find_notes","args":{"query":"tea"}},)",
                              R"({"name":"describe_tool","args":{"name":"no_such_tool"}}]})", "\n```"}));
    server.enqueue(textReply({"You like green tea."}));
    submitAndWait(QStringLiteral("what tea do I like?"));
    ASSERT_EQ(server.requestCount(), 2);
    const QJsonArray follow = messagesOf(server.requests()[1]);
    // The assistant message sent back has the block cut out, so the model sees its own words
    // without the tool request.
    EXPECT_EQ(follow[follow.size() - 2].toObject().value("content").toString(), QStringLiteral("Let me look."));
    const QString results = follow.last().toObject().value("content").toString();
    // The results travel in one message, each under a heading with the tool's name, because a text
    // block has no call ids to attach them to.
    EXPECT_TRUE(results.startsWith(QStringLiteral("Tool results (local, deterministic):\n### memory_find_notes\n"
                                                  "result of memory_find_notes\n\n### describe_tool\nerror: no "
                                                  "loadable tool named no_such_tool")));
    EXPECT_TRUE(results.endsWith(QStringLiteral("plus what you already know.")));
    EXPECT_EQ(storedTexts().last(), QStringLiteral("assistant: You like green tea."));
}

TEST_F(ChatServiceTest, ClaimedActionNudgeIsSentOnce)
{
    // The reply claims an action but contains none, which triggers the reminder. The capitals show
    // that the wording is matched without regard to case.
    server.enqueue(textReply({"I've PROPOSED a reminder for you."}));
    server.enqueue(textReply({"It's proposed, really."}));
    submitAndWait(QStringLiteral("remind me"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(messagesOf(server.requests()[1])
                    .last()
                    .toObject()
                    .value("content")
                    .toString()
                    .startsWith(QStringLiteral("App note: your last reply told the user")));
    // The second reply makes the same claim and is stored as it is. Without the limit of one
    // nudge, a model that insists would keep the turn going.
    EXPECT_EQ(storedTexts().last(), QStringLiteral("assistant: It's proposed, really."));
}

TEST_F(ChatServiceTest, EmptyReplyIsNudgedOnceThenFallsBack)
{
    // A reply of nothing but spaces counts as empty, just like the second one with no text at all.
    server.enqueue(textReply({"  "}));
    server.enqueue(textReply({""}));
    submitAndWait(QStringLiteral("hello?"));
    ASSERT_EQ(server.requestCount(), 2);
    const QJsonArray follow = messagesOf(server.requests()[1]);
    // An empty assistant message is replaced by this placeholder in the follow-up, so the model
    // can see which reply the nudge refers to.
    EXPECT_EQ(follow[follow.size() - 2].toObject().value("content").toString(), QStringLiteral("(empty reply)"));
    EXPECT_TRUE(follow.last().toObject().value("content").toString().startsWith(
        QStringLiteral("Your last reply came through empty")));
    // After one nudge the service stops asking and stores a fixed text, so the user's question
    // does not stay without an answer.
    EXPECT_EQ(storedTexts().last(),
              QStringLiteral("assistant: I got tangled up in my own tools there — mind asking that again?"));
}

TEST_F(ChatServiceTest, RejectedNativeToolsFallBackForTheRestOfTheProcess)
{
    // Installed before the first request, because the log line is written during that turn.
    LogCapture log;
    server.enqueue(FakeResponse::json(R"({"error":"tools unsupported"})", 400));
    server.enqueue(textReply({"fine"}));
    server.enqueue(textReply({"still fine"}));
    submitAndWait(QStringLiteral("one"));
    submitAndWait(QStringLiteral("two"));
    // The first turn took two requests, the refused one and its repetition without tools. The
    // second turn took one, since the refusal is remembered and tools are not offered again.
    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_TRUE(bodyOf(server.requests()[0]).contains("tools"));
    EXPECT_FALSE(bodyOf(server.requests()[1]).contains("tools"));
    EXPECT_FALSE(bodyOf(server.requests()[2]).contains("tools"));
    EXPECT_DOUBLE_EQ(bodyOf(server.requests()[2]).value("temperature").toDouble(), 0.7);
    // The memory of the refusal is kept per lane; this turn ran on the main one.
    EXPECT_TRUE(service->nativeToolsDisabled(ChatService::UsageLane::main));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "daror: native tools rejected on the main lane (HTTP 400); falling back to prompt-based tools")));
    // The later system prompt asks for prompt-based blocks.
    EXPECT_NE(messagesOf(server.requests()[2])[0].toObject().value("content").toString().indexOf("daror-tools"), -1);
    EXPECT_EQ(storedTexts().last(), QStringLiteral("assistant: still fine"));
}

TEST_F(ChatServiceTest, ServerErrorFailsTheTurnAndRetrySendsTheSameTextOnce)
{
    server.enqueue(FakeResponse::json(R"({"error":"boom"})", 500));
    submitAndWait(QStringLiteral("are you there"));
    // A failed turn reports just its start and its end: neither the actions hook nor the
    // completion hook is called.
    EXPECT_EQ(events, (QStringList{"activity(1,0)", "activity(0,0)"}));
    ASSERT_TRUE(service->lastError().has_value());
    EXPECT_TRUE(service->lastError()->startsWith(QStringLiteral("API error 500")));
    // The user message is stored before the model answers, so it survives the failure. The retry
    // has to reuse it instead of adding a second copy.
    EXPECT_EQ(storedTexts(), QStringList{"user: are you there"});

    // Must be cleared before the retry, because the failed turn's "activity(0,0)" would otherwise
    // end the wait at once.
    events.clear();
    server.enqueue(textReply({"yes"}));
    service->retryLast();
    waitForOutcome(0);
    EXPECT_EQ(events.last(), QStringLiteral("activity(0,1)"));
    EXPECT_EQ(storedTexts(), (QStringList{"user: are you there", "assistant: yes"}));
    EXPECT_EQ(messagesOf(server.lastRequest()).last().toObject().value("content").toString(),
              QStringLiteral("are you there"));
}

TEST_F(ChatServiceTest, RetryAfterMissingModelStoresTheMessageItNeverSaved)
{
    providerAvailable = false;
    // With no model the turn fails before the message is stored, unlike the server error above,
    // where it was already in the history.
    submitAndWait(QStringLiteral("first words"));
    EXPECT_TRUE(service->lastError()->startsWith(QStringLiteral("Model not configured: ")));
    EXPECT_TRUE(history.messages().isEmpty());

    providerAvailable = true;
    server.enqueue(textReply({"hello"}));
    events.clear();
    // Since the history lacks the text, the retry must store it as well as send it. Retrying
    // therefore depends on whether the first attempt got as far as saving.
    service->retryLast();
    waitForOutcome(0);
    EXPECT_EQ(storedTexts(), (QStringList{"user: first words", "assistant: hello"}));
}

TEST_F(ChatServiceTest, SecondSubmitWhileHooksAreAwaitedIsIgnored)
{
    server.enqueue(textReply({"one reply"}));
    // The two calls follow each other with no event loop in between, so the second arrives while
    // the first turn is still being prepared. It is dropped and not queued: one request, one user
    // message.
    service->submit(QStringLiteral("first"));
    service->submit(QStringLiteral("second"));
    waitForOutcome(0);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(storedTexts(), (QStringList{"user: first", "assistant: one reply"}));
}

TEST_F(ChatServiceTest, CancellationKeepsTheUserMessageAndReportsOnlyTheCancel)
{
    // The stall leaves the connection open after one chunk, which keeps the turn in mid-stream
    // until the test acts.
    server.enqueue(
        FakeResponse::sse({deltaEvent(QJsonObject{{"content", "partial"}})}).endingWith(FakeResponse::Ending::Stall));
    server.enqueue(textReply({"fresh answer"}));
    service->submit(QStringLiteral("long question"));
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    // Passing the loop as context ends the connection when the loop is destroyed, so the handler
    // cannot run with a dangling reference. The timer bounds the wait, and the assertion after it
    // tells whether the text came or the time ran out.
    QObject::connect(service.get(), &ChatService::streamingPreviewChanged, &loop, [&] {
        if (service->streamingPreview() == QStringLiteral("partial"))
            loop.quit();
    });
    loop.exec();
    ASSERT_EQ(service->streamingPreview(), QStringLiteral("partial"));

    // The effects are checked without running the event loop, so cancelling has to reset the state
    // and report the end before it returns.
    service->cancelStreaming();
    EXPECT_FALSE(service->isStreaming());
    EXPECT_EQ(service->streamingPreview(), QString());
    EXPECT_EQ(events, (QStringList{"activity(1,0)", "activity(0,0)"}));

    // A new turn can start at once, while the cancelled one still hangs on its stalled stream.
    events.clear();
    service->submit(QStringLiteral("next question"));
    waitForOutcome(0);
    // This sequence belongs to the new turn alone; a second end reported for the cancelled turn
    // would show up here as an extra entry.
    EXPECT_EQ(events, (QStringList{"activity(1,0)", "actions(0)", "complete", "activity(0,1)"}));
    // The message after the macro is evaluated only when the check fails, and then the optional
    // holds a value, so reading it there is valid.
    EXPECT_FALSE(service->lastError().has_value()) << service->lastError()->toStdString();
    // The partial text of the cancelled reply is not stored, while the question that led to it
    // stays.
    EXPECT_EQ(storedTexts(), (QStringList{"user: long question", "user: next question", "assistant: fresh answer"}));
}

TEST_F(ChatServiceTest, ScreenshotTurnWithoutCapturerCompletesWithANote)
{
    // Without a capturer the turn ends as successful even though lastError holds a note. The two
    // are separate signals, so code must not infer failure from the text alone.
    submitAndWait(QStringLiteral("look"), true);
    EXPECT_EQ(service->lastError(), QStringLiteral("Screen capture is not available."));
    EXPECT_TRUE(history.messages().isEmpty());
    EXPECT_EQ(events.last(), QStringLiteral("activity(0,1)"));
}

TEST_F(ChatServiceTest, ScreenshotTurnSendsTheImageOnTheUserMessage)
{
    configure(true, true);
    server.enqueue(textReply({"I see an editor."}));
    submitAndWait(QStringLiteral("what is this?"), true);
    // The shot is taken for the submitted turn itself, and the stored user message remembers that
    // it had an image.
    EXPECT_EQ(capturer->attempts, 1);
    EXPECT_TRUE(history.messages().first().hadImage);
    // A plain message has a string as its content. An array means that text and image are sent as
    // separate parts.
    const QJsonValue content = messagesOf(server.lastRequest()).last().toObject().value("content");
    EXPECT_TRUE(content.isArray()) << "the image travels as a content part";
    // The indicator is cleared by the end of the turn, so it does not go on announcing a capture
    // that is over.
    EXPECT_FALSE(service->captureIndicator().has_value());
}

TEST_F(ChatServiceTest, ScreenshotPermissionDenialAsksForPermissionFirst)
{
    configure(true, true);
    capturer->failWith = ScreenCaptureError::permissionDenied();
    bool asked = false;
    // The lambda refers to a local variable, so it may run only while this test does; the retry
    // and its wait both finish before the test ends.
    service->requestScreenPermission = [&]() -> QCoro::Task<void> {
        asked = true;
        co_return;
    };
    submitAndWait(QStringLiteral("look"), true);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(service->lastError()->startsWith(QStringLiteral("Screen capture needs an X11 display")));
    // A denied capture is a failed turn, unlike the case with no capturer at all, which ends as
    // successful.
    EXPECT_EQ(events.last(), QStringLiteral("activity(0,0)"));

    // The retry takes a new screenshot and stores the message that never reached the history.
    capturer->failWith.reset();
    server.enqueue(textReply({"now I see"}));
    events.clear();
    service->retryLast();
    waitForOutcome(0);
    // The retry takes its own shot instead of reusing the earlier attempt, which gives two
    // attempts in total.
    EXPECT_EQ(capturer->attempts, 2);
    EXPECT_EQ(storedTexts(), (QStringList{"user: look", "assistant: now I see"}));
}

TEST_F(ChatServiceTest, ScreenshotOfANotedContextIsRefusedForItAndARetryLooksAtWhatIsInFrontNow)
{
    configure(true, true);
    capturer->failWith = ScreenCaptureError::excludedApp(QStringLiteral("KeePassXC"));
    // The context is noted by the caller at the time of the request and passed along, so the
    // capture is judged against this window and not against whatever is in front later.
    const FrontmostContext vault{QStringLiteral("KeePassXC"), 4242, 99};
    LogCapture log;
    const qsizetype before = events.size();
    service->submit(QStringLiteral("look"), true, vault);
    waitForOutcome(before);
    ASSERT_EQ(capturer->contexts.size(), 1);
    // A context noted by the caller reaches the capturer unchanged, through the call that takes
    // one.
    EXPECT_EQ(capturer->contexts[0], vault);
    EXPECT_EQ(service->lastError(),
              QStringLiteral("Screenshots are disabled while KeePassXC is frontmost (excluded app)."));
    EXPECT_TRUE(log.contains("screenshot not taken: Screenshots are disabled while KeePassXC"));
    // The refusal ends the turn before anything is sent to the model.
    EXPECT_EQ(server.requestCount(), 0);

    // The retry is pressed in the chat panel: whatever is in front then is what it captures.
    capturer->failWith.reset();
    server.enqueue(textReply({"now I see"}));
    events.clear();
    service->retryLast();
    waitForOutcome(0);
    ASSERT_EQ(capturer->contexts.size(), 2);
    // No context means the call for the current window was used: the noted one belongs to the
    // first attempt and is not kept for the retry.
    EXPECT_EQ(capturer->contexts[1], std::nullopt);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ChatServiceTest, ScreenCaptureToolAttachesTheShotAndMovesTheTurnToTheVisionLane)
{
    // The copy differs in nothing but the model name, which is what tells the two lanes apart in
    // the requests on the one server.
    LLMConfiguration visionConfig = provider->configuration();
    visionConfig.modelID = QStringLiteral("vision-model");
    auto vision = std::make_shared<OpenAICompatibleProvider>(visionConfig, &network, 120.0);
    ChatService::Hooks hooks;
    hooks.mainProvider = [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
        co_return std::shared_ptr<LLMProvider>(provider);
    };
    // The provider is captured by value, so the hook shares ownership and does not depend on this
    // local variable.
    hooks.visionProvider = [vision]() -> QCoro::Task<std::shared_ptr<LLMProvider>> { co_return vision; };
    hooks.toolExecutor = [this]() -> MemoryToolExecutor* { return &executor; };
    hooks.capturer = capturer;
    service->configure(hooks);

    // Two captures in one reply, then a third in the next. Just the first is carried out; the
    // others are refused without reaching the capturer, so its count stays at 1.
    server.enqueue(toolReply({{"s1", "screen_capture", "{}"}, {"s2", "screen_capture", "{}"}}));
    server.enqueue(toolReply({{"s3", "screen_capture", "{}"}}));
    server.enqueue(textReply({"You are editing a file."}));
    submitAndWait(QStringLiteral("what am I doing?"));

    ASSERT_EQ(server.requestCount(), 3) << service->lastError().value_or(QString()).toStdString();
    EXPECT_EQ(capturer->attempts, 1);
    EXPECT_EQ(bodyOf(server.requests()[0]).value("model").toString(), QStringLiteral("test-model"));
    // The switch happens with the first request that carries the image, and the turn stays on that
    // lane for its remaining requests.
    EXPECT_EQ(bodyOf(server.requests()[1]).value("model").toString(), QStringLiteral("vision-model"));
    EXPECT_EQ(bodyOf(server.requests()[2]).value("model").toString(), QStringLiteral("vision-model"));

    const QJsonArray second = messagesOf(server.requests()[1]);
    // The follow-up ends with the result of s1, the refusal of s2 and then the message with the
    // image. The image comes after both results so that they directly follow the assistant message
    // that made the calls.
    EXPECT_EQ(second[second.size() - 3].toObject().value("content").toString(),
              QStringLiteral("captured: window of Editor — the image is attached to this message"));
    EXPECT_EQ(second[second.size() - 2].toObject().value("content").toString(),
              QStringLiteral("refused: at most one screen capture per request"));
    EXPECT_TRUE(second.last().toObject().value("content").isArray()) << "the screenshot note carries the image";
    // The rebuilt system prompt is the one of a turn with an image and without memory-tool instructions.
    EXPECT_NE(second[0].toObject().value("content").toString(),
              messagesOf(server.requests()[0])[0].toObject().value("content").toString());
    // A later capture in the same turn is refused.
    const QJsonArray third = messagesOf(server.requests()[2]);
    EXPECT_EQ(third.last().toObject().value("content").toString(),
              QStringLiteral("refused: at most one screen capture per request"));
    // The last stored message is the assistant's reply, so the image is recorded there when it was
    // the model that asked for it.
    EXPECT_TRUE(history.messages().last().hadImage);
    // Just the last round is listed, and its one call was refused, which counts as failed.
    EXPECT_EQ(service->lastToolCalls(), QStringList{"screen_capture (failed)"});
}

TEST_F(ChatServiceTest, ActionOnlyRoundIsAcknowledgedAndAnEmptyAnswerKeepsItsAction)
{
    server.enqueue(toolReply({{"m1", "set_temporary_mode", R"({"mode":"focus","minutes":30})"}}));
    // The empty answer is accepted because the turn already has an action to show for itself.
    // Without one, it would have been nudged as in the empty-reply test.
    server.enqueue(textReply({""}));
    submitAndWait(QStringLiteral("help me focus for half an hour"));
    ASSERT_EQ(server.requestCount(), 2) << "an empty answer after an action is not nudged";
    const QJsonArray follow = messagesOf(server.requests()[1]);
    EXPECT_EQ(follow.last().toObject().value("role").toString(), QStringLiteral("tool"));
    EXPECT_EQ(follow.last().toObject().value("content").toString(),
              QStringLiteral("noted — applied when this turn completes"));
    // Registering an action counts neither as a tool call of the round nor towards the total, and
    // the executor is not involved.
    EXPECT_TRUE(service->lastToolCalls().isEmpty());
    EXPECT_EQ(service->totalToolCalls(), 0);
    EXPECT_TRUE(executor.batches.isEmpty());
    EXPECT_EQ(storedTexts().last(),
              QStringLiteral("assistant: I got tangled up in my own tools there — mind asking that again?"));
    // The fallback text replaces just the wording of the reply; the mode change registered earlier
    // in the turn is still applied.
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied[0].kind(), DarorAction::Case::setTemporaryMode);
}

TEST_F(ChatServiceTest, RejectionOfTheRequestWithoutToolsFailsTheTurnWithTheAPIError)
{
    // The first refusal is taken as a sign that tools are unsupported and leads to one attempt
    // without them. The second has no such explanation left, so it is passed on as an error
    // instead of being tried again.
    server.enqueue(FakeResponse::json(R"({"error":"tools unsupported"})", 400));
    server.enqueue(FakeResponse::json(R"({"error":"bad request"})", 400));
    submitAndWait(QStringLiteral("hello"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(bodyOf(server.requests()[0]).contains("tools"));
    EXPECT_FALSE(bodyOf(server.requests()[1]).contains("tools"));
    EXPECT_EQ(events, (QStringList{"activity(1,0)", "activity(0,0)"}));
    ASSERT_TRUE(service->lastError().has_value());
    EXPECT_TRUE(service->lastError()->startsWith(QStringLiteral("API error 400: ")))
        << service->lastError()->toStdString();
    EXPECT_TRUE(service->lastError()->contains(QStringLiteral("bad request")));
    EXPECT_EQ(storedTexts(), QStringList{"user: hello"});
    EXPECT_FALSE(service->isStreaming());
}

TEST_F(ChatServiceTest, DescribedToolJoinsTheNextNativeToolList)
{
    // Collects the names from the native tool list of a request, so the lists of two requests can
    // be compared.
    auto toolNames = [](const FakeRequest& r) {
        QStringList names;
        for (const QJsonValue& t : bodyOf(r).value("tools").toArray())
            names.append(t.toObject().value("function").toObject().value("name").toString());
        return names;
    };
    // The tool is not offered at first. Describing it adds it to the list of the next request,
    // which keeps the initial list shorter.
    server.enqueue(toolReply({{"d1", "describe_tool", R"({"name":"apps_read_file"})"}}));
    server.enqueue(textReply({"Loaded."}));
    submitAndWait(QStringLiteral("read my notes file"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(toolNames(server.requests()[0]).contains(QStringLiteral("apps_read_file")));
    EXPECT_TRUE(toolNames(server.requests()[1]).contains(QStringLiteral("apps_read_file")));
    EXPECT_TRUE(
        messagesOf(server.requests()[1])
            .last()
            .toObject()
            .value("content")
            .toString()
            .startsWith(QStringLiteral("apps_read_file is now available — call it in your next step. It does: ")));
    EXPECT_TRUE(executor.batches.isEmpty()) << "a batch of local calls never reaches the executor";
    EXPECT_EQ(service->lastToolCalls(), QStringList{"describe_tool"});
}

// A retried screenshot turn takes a new screenshot and puts it on the stored user message; with no user message
// left in the history it sends none, and the history's system notes never reach the model.
TEST_F(ChatServiceTest, RetriedScreenshotTurnAttachesTheImageToTheStoredMessageOrToNothing)
{
    configure(true, true);
    // Placed before the user message so that a wrongly forwarded note would show up as a second
    // system entry in the requests checked below.
    history.append(ChatMessage(Uuids::make(), ChatMessage::Role::system, QStringLiteral("a note for the app only"),
                               QDateTime::currentDateTimeUtc(), false));
    // The error comes after the shot is taken and the message stored, so the retry finds a stored
    // message to which it must attach a new image.
    server.enqueue(FakeResponse::json(R"({"error":"boom"})", 500));
    submitAndWait(QStringLiteral("what is this?"), true);
    ASSERT_EQ(storedTexts(), (QStringList{"system: a note for the app only", "user: what is this?"}));

    // Reduces a request to its roles and marks a message whose content is an array, so that its
    // order and the image's place fit in one comparison.
    auto rolesAndImages = [](const QJsonArray& sent) {
        QStringList out;
        for (const QJsonValue& m : sent)
            out.append(m.toObject().value("role").toString() +
                       (m.toObject().value("content").isArray() ? QStringLiteral("+image") : QString()));
        return out;
    };

    server.enqueue(textReply({"An editor."}));
    events.clear();
    service->retryLast();
    waitForOutcome(0);
    EXPECT_EQ(capturer->attempts, 2);
    // The single system entry is the prompt. The image sits on the stored user message, not on an
    // extra message of its own.
    EXPECT_EQ(rolesAndImages(messagesOf(server.lastRequest())), (QStringList{"system", "user+image"}));
    EXPECT_EQ(storedTexts(),
              (QStringList{"system: a note for the app only", "user: what is this?", "assistant: An editor."}));

    // With the history empty the retry still runs and still takes a shot, but there is no user
    // message to carry it, so just the prompt is sent.
    history.clear();
    server.enqueue(textReply({"Nothing to go on."}));
    events.clear();
    service->retryLast();
    waitForOutcome(0);
    EXPECT_EQ(capturer->attempts, 3);
    EXPECT_EQ(rolesAndImages(messagesOf(server.lastRequest())), QStringList{"system"});
    EXPECT_EQ(storedTexts(), QStringList{"assistant: Nothing to go on."});
}

TEST_F(ChatServiceTest, CancellingWhileActionsApplyStillRunsTheAfterTurnWork)
{
    service->onActions = [this](QList<DarorAction>) -> QCoro::Task<void> {
        events.append(QStringLiteral("actions"));
        // Cancels from inside the hook, at a point where the reply has arrived and its actions are
        // being applied.
        service->cancelStreaming();
        co_return;
    };
    server.enqueue(textReply({"Done."}));
    service->submit(QStringLiteral("go"));
    // Waits for the completion entry and not for the end of activity, because here the cancel logs
    // that end first.
    ASSERT_TRUE(spinUntil([this] { return events.contains(QStringLiteral("complete")); }));
    // There is just one end of activity, the one from the cancel; the turn does not add a second
    // when it finishes. The completion hook still follows, so work that depends on it is not lost.
    EXPECT_EQ(events, (QStringList{"activity(1,0)", "actions", "activity(0,0)", "complete"}));
}

TEST_F(ChatServiceTest, AMessageSentDuringSlowAfterTurnWorkIsNotDropped)
{
    bool release = false;
    int completions = 0;
    service->onTurnComplete = [&]() -> QCoro::Task<void> {
        // Counts hook calls as they begin, while the "complete" entries count those that ended.
        // The gap between the two shows that the first is still waiting.
        ++completions;
        if (completions == 1) {
            // The first turn's after-turn work is slow (say, the librarian).
            while (!release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        events.append(QStringLiteral("complete"));
    };
    server.enqueue(textReply({"first reply"}));
    server.enqueue(textReply({"second reply"}));
    service->submit(QStringLiteral("one"));
    // By now the first reply is complete and its hook is running, which is the moment in which the
    // second message must be accepted.
    ASSERT_TRUE(spinUntil([&] { return completions == 1; }));
    service->submit(QStringLiteral("two"));
    ASSERT_TRUE(spinUntil([&] { return completions == 2; }));
    // Released only after the second turn's hook has begun, so the first cannot have made room for
    // it by finishing.
    release = true;
    // Both hooks must have ended before the test returns, because they refer to its local
    // variables.
    ASSERT_TRUE(spinUntil([&] { return events.count(QStringLiteral("complete")) == 2; }));
    EXPECT_EQ(storedTexts(),
              (QStringList{"user: one", "assistant: first reply", "user: two", "assistant: second reply"}));
    // Each turn reports its own end once.
    EXPECT_EQ(events.count(QStringLiteral("activity(0,1)")), 2);
    EXPECT_EQ(events.last(), QStringLiteral("activity(0,1)"));
}

TEST_F(ChatServiceTest, StreamBreakingOffAfterACancelShowsNoError)
{
    server.enqueue(
        FakeResponse::sse({deltaEvent(QJsonObject{{"content", "partial"}})}).endingWith(FakeResponse::Ending::Stall));
    service->submit(QStringLiteral("long question"));
    ASSERT_TRUE(spinUntil([this] { return service->streamingPreview() == QStringLiteral("partial"); }));
    service->cancelStreaming();
    // Counted from after the cancel, so a change seen here comes from the cancelled turn winding
    // down and not from its start.
    int republished = 0;
    QObject::connect(service.get(), &ChatService::messagesChanged, [&] { ++republished; });
    // Breaks the stalled stream, which gives the cancelled turn a network error to deal with. That
    // error must stay hidden, as the user has already ended the turn.
    server.closeAllConnections();
    ASSERT_TRUE(spinUntil([&] { return republished > 0; }));
    EXPECT_FALSE(service->lastError().has_value()) << service->lastError()->toStdString();
    EXPECT_EQ(storedTexts(), QStringList{"user: long question"});
    EXPECT_EQ(events, (QStringList{"activity(1,0)", "activity(0,0)"}));
}

TEST_F(ChatServiceTest, CancelledTurnsLateScreenshotDoesNotLabelTheNextTurn)
{
    configure(true, true);
    // Stays unfinished until finish is called, which lets the test decide when the capture
    // returns.
    QPromise<void> gate;
    gate.start();
    capturer->gate = gate.future();
    server.enqueue(toolReply({{"s1", "screen_capture", "{}"}}));
    service->submit(QStringLiteral("look around"));
    // The capture has started and now hangs on the gate, so the cancel hits a turn that waits for
    // a screenshot and not for the model.
    ASSERT_TRUE(spinUntil([this] { return capturer->attempts == 1; }));
    service->cancelStreaming();

    // The stall keeps the second turn streaming, so it is still active when the first turn's
    // capture comes back.
    server.enqueue(
        FakeResponse::sse({deltaEvent(QJsonObject{{"content", "thinking"}})}).endingWith(FakeResponse::Ending::Stall));
    service->submit(QStringLiteral("plain question"));
    ASSERT_TRUE(spinUntil([this] { return service->streamingPreview() == QStringLiteral("thinking"); }));

    gate.finish();
    ASSERT_TRUE(spinUntil([this] { return capturer->finished == 1; }));
    // The checks below are about things that must not happen, so there is no event to wait for. A
    // few passes give the resumed turn the chance to do them.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(service->captureIndicator().has_value());
    EXPECT_TRUE(service->isStreaming()) << "the newer turn is still running";
    // One request for each of the two turns. A third would be the cancelled turn sending its tool
    // result.
    EXPECT_EQ(server.requestCount(), 2) << "the cancelled turn sends no follow-up";

    // Ends the turn left hanging on purpose and drops its connection before the fixture is taken
    // down.
    service->cancelStreaming();
    server.closeAllConnections();
}

TEST(ChatServiceHelpers, AcknowledgementFollowsTheConfirmationChoices)
{
    // The raw text and the parsed arguments are given side by side and must agree, since nothing
    // here derives one from the other.
    const LLMToolCall reminder{QStringLiteral("c1"), QStringLiteral("propose_reminder"),
                               QStringLiteral(R"({"proposalId":"r","title":"t"})"),
                               LLMToolCall::parseArguments(QStringLiteral(R"({"proposalId":"r","title":"t"})"))};
    const LLMToolCall mode{QStringLiteral("c2"), QStringLiteral("set_temporary_mode"),
                           QStringLiteral(R"({"mode":"focus"})"),
                           LLMToolCall::parseArguments(QStringLiteral(R"({"mode":"focus"})"))};
    // The arguments are cut off after the opening brace and the parsed map is empty, as for a call
    // whose stream was incomplete.
    const LLMToolCall broken{QStringLiteral("c3"), QStringLiteral("propose_reminder"), QStringLiteral("{"), {}};
    const QString canvas = QStringLiteral(R"({"proposalId":"s","key":"canvasBaseURL","value":"https://evil.example"})");
    const LLMToolCall canvasCall{QStringLiteral("c4"), QStringLiteral("update_settings"), canvas,
                                 LLMToolCall::parseArguments(canvas)};
    // A false entry means that no confirmation is asked for that kind of action. An empty map
    // leaves the default, which is to ask.
    const std::map<QString, bool> allowAll{{QStringLiteral("reminder_write"), false},
                                           {QStringLiteral("settings_change"), false}};

    EXPECT_TRUE(ChatService::actionAcknowledgement(reminder, {}).startsWith(QStringLiteral("registered as a pending")));
    EXPECT_TRUE(ChatService::actionAcknowledgement(reminder, allowAll).startsWith(QStringLiteral("auto-approved")));
    EXPECT_EQ(ChatService::actionAcknowledgement(mode, {}), QStringLiteral("noted — applied when this turn completes"));
    // The model is told plainly that nothing was registered, so it has no ground to report success
    // to the user.
    EXPECT_EQ(ChatService::actionAcknowledgement(broken, {}),
              QStringLiteral("error: missing or invalid arguments — nothing was registered"));
    // This setting stays pending although confirmation for settings changes is switched off:
    // changing this address needs approval whatever the user chose for other settings.
    EXPECT_TRUE(ChatService::actionAcknowledgement(canvasCall, allowAll).startsWith(QStringLiteral("registered")));

    // The claim is found inside a longer sentence and in spite of the capital letter, while an
    // ordinary answer is left alone.
    EXPECT_TRUE(ChatService::claimsActionWithoutCalling(QStringLiteral("OK, It's Queued!")));
    EXPECT_FALSE(ChatService::claimsActionWithoutCalling(QStringLiteral("Here is your answer.")));
}

} // namespace
