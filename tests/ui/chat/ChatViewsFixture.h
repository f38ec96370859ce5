/*
 * Gives the chat view tests a started coordinator whose chat requests are answered by a local
 * server, along with helpers for sending keys. A test changes reply before submitting; the server
 * handler records the request body and returns whatever reply holds at that moment. The chat's
 * activity callback counts ended turns, which waitForTurnEnd() waits on.
 */
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include "chat/ChatOverlayModel.h"
#include "chat/ChatService.h"
#include "core/coordinator/CoordinatorFixture.h"
#include "support/ManualOneShotScheduler.h"
#include "support/ModelStream.h"
#include "support/TestWait.h"
#include "theme/Theme.h"

namespace ChatViewsTest {

inline void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

inline void type(QWidget* target, const QString& text)
{
    // A letter gets its key code from its capital, so "a" is sent as Key_A with the text "a";
    // other characters carry only their text.
    for (const QChar c : text)
        sendKey(target, c.isLetter() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown, Qt::NoModifier, QString(c));
}

// A started coordinator over a temporary folder whose main model is the local fake server; the next model reply
// is what `reply` says.
class Fixture : public CoordinatorTest::Fixture
{
protected:
    void SetUp() override
    {
        CoordinatorTest::Fixture::SetUp();
        // Installed before startUp(), so requests made while starting already meet it. Requests
        // for another path or model, or with a response_format, are declined and stay out of
        // modelRequests.
        server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (!request.path.endsWith("chat/completions") || !request.body.contains("test-model") ||
                request.body.contains("response_format"))
                return std::nullopt;
            modelRequests << request.body;
            return reply;
        });
        create();
        run(coordinator->startUp());
        // Each report of not being busy counts as one ended turn.
        coordinator->chat().onActivityChange = [this](bool busy, bool) { turnsEnded += busy ? 0 : 1; };
    }

    ChatService& chat() { return coordinator->chat(); }

    // Runs the event loop until the running turn has ended (after-turn work included).
    bool waitForTurnEnd(int before)
    {
        return waitUntil([&] { return turnsEnded > before; });
    }

    FakeResponse reply = streamedReply({QStringLiteral("Hello")});
    QList<QByteArray> modelRequests;
    int turnsEnded = 0;
    ChatOverlayModel overlay{std::make_shared<ManualScheduler>()};
};

} // namespace ChatViewsTest
