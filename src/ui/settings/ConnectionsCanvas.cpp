/*
 * Runs connecting and disconnecting as coroutines against the settings window's state. The two
 * public functions check and mark the state at once, then start a coroutine that saves settings,
 * handles the token and reports back through the state's `changed` signal. The window may close
 * during any wait, so the coroutines hold the state by QPointer and test it before writing to it,
 * while the coordinator must outlive them.
 */
#include "settings/ConnectionsCanvas.h"

#include <QPointer>
#include <QProcessEnvironment>
#include <QUrl>

#include <QCoroTask>

#include "coordinator/AppCoordinator.h"
#include "net/HttpExchange.h"
#include "settings/SettingsWindowState.h"
#include "storage/SettingsStore.h"

namespace ConnectionsCanvas {

QString insecureAddressNotice()
{
    return QStringLiteral("The Canvas address must start with https:// — the token is never sent over plain http.");
}

QString tokenNotStoredNotice()
{
    return QStringLiteral("Couldn't store the token: no keyring (Secret Service) answered. Start your desktop's "
                          "keyring and connect again.");
}

namespace {

// Address and token are taken by value because the caller's strings are gone after the first
// suspension.
QCoro::Task<void> connecting(QPointer<SettingsWindowState> state, AppCoordinator* coordinator, QString address,
                             QString token)
{
    auto saving = coordinator->updateSettings([address](AppSettings& settings) {
        settings.canvasBaseURL = address;
        settings.canvasSyncEnabled = true;
    });
    co_await saving;
    // An empty token means nothing was typed, as when a connected page syncs again: the stored
    // token is left alone and the sync follows directly.
    if (!token.isEmpty()) {
        auto storing = coordinator->saveCanvasAPIToken(token);
        co_await storing;
        // Read back from the keyring alone: a token in the environment must not hide a lost one.
        if (coordinator->settings().canvasAPIToken(QProcessEnvironment()) != token) {
            // The typed token stays in the state on this path, so the user can try again without
            // retyping it.
            if (state) {
                state->canvasMessage = tokenNotStoredNotice();
                state->canvasSyncing = false;
                Q_EMIT state->changed();
            }
            co_return;
        }
    }
    auto syncing = coordinator->syncCanvasNow();
    const QString line = co_await syncing;
    if (!state)
        co_return;
    state->canvasMessage = line;
    state->canvasSyncing = false;
    state->canvasToken.clear();
    // Unlike the check above, this lookup takes the environment into account, so a token found
    // there also counts as connected.
    const std::optional<QString> stored =
        coordinator->settings().canvasAPIToken(coordinator->context().currentEnvironment());
    state->hasCanvasToken = stored && !stored->isEmpty();
    Q_EMIT state->changed();
}

QCoro::Task<void> disconnecting(QPointer<SettingsWindowState> state, AppCoordinator* coordinator)
{
    auto removing = coordinator->saveCanvasAPIToken(QString());
    co_await removing;
    auto saving = coordinator->updateSettings([](AppSettings& settings) {
        settings.canvasSyncEnabled = false;
        settings.canvasDeadlineRemindersEnabled = false;
    });
    co_await saving;
    if (!state)
        co_return;
    state->hasCanvasToken = false;
    state->canvasMessage.clear();
    Q_EMIT state->changed();
}

} // namespace

void connectCanvas(SettingsWindowState* state)
{
    if (state->canvasSyncing)
        return;
    // Neither is trimmed: the token is stored exactly as typed.
    const QString taken = state->canvasBaseURL;
    const QString token = state->canvasToken;
    const QString address = taken.isEmpty() ? AppSettings::defaultCanvasBaseURL() : taken;
    if (!HttpExchange::maySendSecret(QUrl(address))) {
        state->canvasMessage = insecureAddressNotice();
        Q_EMIT state->changed();
        return;
    }
    // Set before the coroutine starts, so a second click returns early. Both ways out of
    // connecting() clear it while the state lives.
    state->canvasSyncing = true;
    state->canvasMessage.clear();
    state->markCanvasBaseURLSaved();
    Q_EMIT state->changed();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connecting(QPointer<SettingsWindowState>(state), state->coordinator(), address, token);
}

void disconnectCanvas(SettingsWindowState* state)
{
    disconnecting(QPointer<SettingsWindowState>(state), state->coordinator());
}

} // namespace ConnectionsCanvas
