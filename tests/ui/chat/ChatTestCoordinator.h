#pragma once

#include <QProcessEnvironment>
#include <QUuid>

#include <memory>

#include "coordinator/AppCoordinator.h"
#include "coordinator/ManualPollScheduler.h"
#include "memory/ChatHistoryStore.h"
#include "storage/InMemorySecretStore.h"
#include "support/FakeHttpServer.h"
#include "support/TempDir.h"
#include "util/Clock.h"

// A coordinator over a fresh data folder for the chat panel's views; every endpoint is the local fake server and
// nothing is started.
struct ChatTestCoordinator
{
    ChatTestCoordinator()
    {
        const QString base = server.baseUrl().toString();
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), data.file(QStringLiteral("no-market.json")));
        environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), base);
        AppCoordinatorOptions options;
        options.directory = data.path();
        options.clock = &clock;
        options.scheduler = std::make_shared<ManualPollScheduler>();
        options.environment = environment;
        options.secretStore = std::make_shared<InMemorySecretStore>();
        options.defaultProviderBaseURL = base + QStringLiteral("/v1");
        options.bundledMemesDirectory = std::optional<QString>();
        coordinator = std::make_unique<AppCoordinator>(options);
    }

    // Stores one message and lets the chat publish the history, as a finished turn does.
    void addMessage(const QString& text)
    {
        coordinator->history().append(
            ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, text, clock.now(), false));
        coordinator->chat().reload();
    }

    void setAccent(const QString& id)
    {
        coordinator->state().settingsSnapshot.accentChoice = id;
        Q_EMIT coordinator->state().changed();
    }

    FakeHttpServer server;
    TempDir data;
    FakeClock clock;
    std::unique_ptr<AppCoordinator> coordinator;
};
