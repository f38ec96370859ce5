#pragma once

#include <QUuid>

#include <memory>

#include "coordinator/AppCoordinator.h"
#include "memory/ChatHistoryStore.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/TempDir.h"
#include "util/Clock.h"

// A coordinator over a fresh data folder for the chat panel's views; every endpoint is the local fake server and
// nothing is started.
struct ChatTestCoordinator
{
    ChatTestCoordinator()
    {
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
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
