/*
 * Shared set-up for librarian tests that go through real HTTP requests and real stores. A test
 * queues replies on the local server, runs a job to completion with run(), then reads the captured
 * request, the log, the usage counter and the librarian's own state. The reply builders produce
 * the event stream the provider reads, and the request helpers pick apart the JSON body it sent.
 * Until configure() is called the librarian has only empty hooks, which is how tests reach the
 * paths that need no model.
 */
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <QCoroTask>

#include <memory>

#include "librarian/LibrarianService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "llm/UsageCounter.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "support/ModelStream.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Clock.h"
#include "util/Log.h"

namespace LibrarianTest {

inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A streamed model reply carrying `text`, cut in two pieces, with a usage report at the end.
inline FakeResponse modelReply(const QString& text, int promptTokens = 100, int completionTokens = 20)
{
    // Cutting the text makes the provider join deltas: "hello" goes out as "he" and "llo". An
    // empty text still sends two events with empty content.
    QList<QByteArray> chunks;
    const qsizetype half = text.size() / 2;
    for (const QString& piece : {text.left(half), text.mid(half)})
        chunks.append(deltaEvent(QJsonObject{{"content", piece}}));
    // The usage report travels in an event of its own whose choices array is empty, after the last
    // piece of text and before the end marker.
    chunks.append(sseEvent(
        QJsonObject{{"choices", QJsonArray{}},
                    {"usage", QJsonObject{{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}}}}));
    chunks.append("data: [DONE]\n\n");
    return FakeResponse::sse(chunks);
}

inline FakeResponse modelReply(const QJsonObject& object, int promptTokens = 100, int completionTokens = 20)
{
    return modelReply(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)), promptTokens,
                      completionTokens);
}

inline QJsonObject bodyOf(const FakeRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The one user message of a librarian request.
inline QString promptOf(const FakeRequest& request)
{
    // A missing or misshapen body gives an empty string here, since Qt's JSON accessors return
    // empty values instead of failing. A test then fails on its comparison and not by crashing.
    return bodyOf(request).value("messages").toArray().at(0).toObject().value("content").toString();
}

inline QJsonObject formatOf(const FakeRequest& request)
{
    return bodyOf(request).value("response_format").toObject();
}

// Real stores in a temporary data folder and a librarian talking to a real provider on 127.0.0.1.
class LibrarianFixture : public ::testing::Test
{
protected:
    LibrarianFixture()
    {
        LLMConfiguration configuration;
        configuration.providerName = QStringLiteral("test");
        configuration.baseURL = server.baseUrl();
        configuration.modelID = QStringLiteral("librarian-model");
        configuration.apiKey = QStringLiteral("test-key");
        configuration.includeStreamUsage = true;
        provider = std::make_shared<OpenAICompatibleProvider>(configuration, &network, 120.0);
    }

    // Installs the fixture's provider, configuration, stores, usage counter and link hook.
    void configure()
    {
        // The hooks capture the fixture and read its members on each call, so a test may change
        // providerAvailable or config after configure() and the next job sees the new values.
        librarian.configure(
            [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
                co_return providerAvailable ? provider : std::shared_ptr<LLMProvider>();
            },
            [this]() -> QCoro::Task<LibrarianModelConfig> { co_return config; }, &observations, &reference,
            &situational, &usage,
            [this](QUuid id) -> QCoro::Task<void> {
                linked.append(id);
                co_return;
            });
    }

    // waitFor runs an event loop until the coroutine ends, so network replies can arrive while the
    // test is blocked on this line.
    template <typename T> T run(QCoro::Task<T>&& task) { return QCoro::waitFor(std::move(task)); }
    void run(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

    // Declaration order matters. The stores take the folder's path and the clock in their
    // initialisers, so both must come first. Destruction runs the other way, so the librarian goes
    // before the stores whose addresses configure() gave it.
    TempDir dir;
    FakeHttpServer server;
    QNetworkAccessManager network;
    FakeClock clock{utc(2025, 3, 14, 18, 5, 9)};
    MemoryStore memory{dir.path(), clock};
    ObservationStore observations{dir.path()};
    ReferenceMemoryStore reference{dir.path()};
    SituationalContextStore situational{dir.path(), clock.now()};
    UsageCounter usage{dir.path()};
    LibrarianService librarian{memory, {}, {}, clock};
    std::shared_ptr<LLMProvider> provider;
    bool providerAvailable = true;
    LibrarianModelConfig config = LibrarianService::builtInConfig();
    QList<QUuid> linked;
    LogCapture log;
};

} // namespace LibrarianTest
