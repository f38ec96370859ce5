/*
 * Runs a whole chat turn against a local fake HTTP server to show that tool calls from the model
 * reach the real memory tools and that their answers go back to it. The fixture connects a chat
 * service to an OpenAI-compatible provider and a memory tool executor. The test queues the
 * server's replies first, then submits a message and waits until the service reports that it is
 * idle. Afterwards it checks the second request, the stored observation and the chat history.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>

#include "chat/ChatService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memory/ChatHistoryStore.h"
#include "MemoryFixture.h"
#include "support/ModelStream.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"

using namespace memoryfixture;

namespace {

// One streamed reply that calls the given tools natively.
FakeResponse toolReply(const QList<std::pair<QString, QString>>& calls)
{
    // Each call travels in an event of its own with its own index, so the receiver can keep them
    // apart; the ids are call_0, call_1 and so on. The arguments are passed as JSON text inside a
    // string, not as a nested object.
    QList<QByteArray> chunks;
    for (int i = 0; i < calls.size(); ++i)
        chunks.append(deltaEvent(QJsonObject{
            {"tool_calls", QJsonArray{QJsonObject{{"index", i},
                                                  {"id", QStringLiteral("call_%1").arg(i)},
                                                  {"type", "function"},
                                                  {"function", QJsonObject{{"name", calls[i].first},
                                                                           {"arguments", calls[i].second}}}}}}}));
    // An empty delta with the finish reason "tool_calls" ends the reply, and the [DONE] line then
    // closes the stream.
    chunks.append(deltaEvent(QJsonObject{}, "tool_calls"));
    chunks.append("data: [DONE]\n\n");
    return FakeResponse::sse(chunks);
}

FakeResponse textReply(const QString& text)
{
    return FakeResponse::sse(
        {deltaEvent(QJsonObject{{"content", text}}), deltaEvent(QJsonObject{}, "stop"), "data: [DONE]\n\n"});
}

class ChatTurnMemoryToolsTest : public ::testing::Test, public MemoryFixture
{
protected:
    // Base classes are constructed before members, so the fixture's directory already exists when
    // history is opened in it.
    ChatTurnMemoryToolsTest() : history(dir.path())
    {
        LLMConfiguration config;
        config.providerName = QStringLiteral("test");
        config.baseURL = server.baseUrl();
        config.modelID = QStringLiteral("test-model");
        config.apiKey = QStringLiteral("secret-key");
        provider = std::make_shared<OpenAICompatibleProvider>(config, &network, 120.0);
        service = std::make_unique<ChatService>(history, memory);
        ChatService::Hooks hooks;
        hooks.mainProvider = [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
            co_return std::shared_ptr<LLMProvider>(provider);
        };
        hooks.toolExecutor = [this]() -> MemoryToolExecutor* { return &executor; };
        service->configure(hooks);
        service->onActivityChange = [this](bool busy, bool) { finished = !busy; };
    }

    void submitAndWait(const QString& text)
    {
        // Reset before submitting, so that a turn which ends during submit() isn't overwritten and
        // then waited for in vain.
        finished = false;
        service->submit(text);
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        guard.start(10000);
        // Network replies arrive through the event loop, so it has to be driven here. The guard
        // timer turns inactive after 10 seconds, which ends the wait if the turn hangs.
        while (!finished && guard.isActive())
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(finished) << "the turn did not finish";
    }

    // Members are destroyed in reverse order, so the service goes before the provider, network and
    // history that it works with. Keep it declared after them.
    ChatHistoryStore history;
    FakeHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<OpenAICompatibleProvider> provider;
    std::unique_ptr<ChatService> service;
    bool finished = false;
};

TEST_F(ChatTurnMemoryToolsTest, TheModelReadsTheRealToolAnswers)
{
    const QUuid tea = note(QStringLiteral("Drinks green tea in the afternoon"), MemoryCategory::preferences);
    // The third call leaves out its required path on purpose, to show that one failing tool
    // doesn't stop the turn.
    server.enqueue(toolReply({{"memory_find_notes", R"({"query":"tea"})"},
                              {"memory_add_observation", R"({"summary":"Asked about tea"})"},
                              {"memory_read_section", "{}"}}));
    server.enqueue(textReply(QStringLiteral("You like green tea.")));
    submitAndWait(QStringLiteral("what do I drink?"));

    // One request asks the question and the second carries all three tool answers back; a third
    // would mean that the calls were not answered together.
    ASSERT_EQ(server.requestCount(), 2) << service->lastError().value_or(QString()).toStdString();
    const QJsonArray follow = QJsonDocument::fromJson(server.requests()[1].body).object().value("messages").toArray();
    ASSERT_GE(follow.size(), 3);
    // Counts from the end, because the tool answers are the last messages of the request: 3 is the
    // first call's answer and 1 is the last.
    const auto toolText = [&](qsizetype fromEnd) {
        return follow[follow.size() - fromEnd].toObject().value("content").toString();
    };
    EXPECT_EQ(toolText(3), QStringLiteral("- [id:") + IDPrefix::shortId(tea) +
                               QStringLiteral("] (preferences) Drinks green tea in the afternoon"));
    ASSERT_EQ(observations.count(), 1);
    EXPECT_EQ(toolText(2), QStringLiteral("recorded observation ") + Uuids::toText(observations.observations()[0].id));
    // A failure goes to the model as ordinary text, while the service's own list marks the call
    // with "(failed)". The executor counts it as well, hence 3 calls in total.
    EXPECT_EQ(toolText(1), QStringLiteral("error: missing required argument: path"));
    EXPECT_EQ(service->lastToolCalls(),
              (QStringList{"memory_find_notes", "memory_add_observation", "memory_read_section (failed)"}));
    EXPECT_EQ(executor.totalCalls(), 3);
    EXPECT_EQ(history.messages().last().text, QStringLiteral("You like green tea."));
}

} // namespace
