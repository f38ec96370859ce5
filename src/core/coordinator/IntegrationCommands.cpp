/*
 * Runs the page's requests against the calendar, cloud and Canvas services and ends each completed
 * one with a coordinator refresh. The two passes take their credential from the settings at the
 * time of the call and return early, without a refresh, when it is missing or empty. Otherwise
 * they store the service's state in the shared coordinator state, announce it, refresh, and only
 * then hand back the answer line.
 */
#include "coordinator/IntegrationCommands.h"

#include <exception>

#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "integrations/CalendarService.h"
#include "integrations/CanvasService.h"
#include "integrations/SyncService.h"
#include "storage/SettingsStore.h"
#include "util/Log.h"

IntegrationCommands::IntegrationCommands(CoordinatorContext& context) : m_context(context) {}

QString IntegrationCommands::missingCloudKeyNotice()
{
    return QStringLiteral("no cloud access key is set");
}

QCoro::Task<void> IntegrationCommands::refresh()
{
    // The time is taken at the call, so a refresh after a long pass works with the moment the pass
    // ended.
    auto refreshing = m_context.refresh(m_context.now());
    co_await refreshing;
}

QCoro::Task<void> IntegrationCommands::requestCalendarAccess()
{
    auto asking = m_context.calendar->requestAccess(CalendarEntity::events);
    co_await asking;
    // What the user answered is not looked at here; the refresh follows any request that returns
    // without throwing.
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> IntegrationCommands::requestRemindersAccess()
{
    auto asking = m_context.calendar->requestAccess(CalendarEntity::reminders);
    co_await asking;
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<QString> IntegrationCommands::syncNow()
{
    const std::optional<QString> key = m_context.settings->cloudAccessKey(m_context.currentEnvironment());
    // A key that is stored but empty counts as missing, so the service is not called with an empty
    // credential.
    if (!key || key->isEmpty())
        co_return missingCloudKeyNotice();
    SyncService* sync = m_context.sync;
    // Filled by both branches below, because C++ forbids co_await inside a catch handler and the
    // refresh they share has to come after it.
    QString answer;
    try {
        auto syncing = sync->sync(m_context.now(), m_context.dataDirectory, *key);
        const SyncState state = co_await syncing;
        m_context.state->cloudSyncStatus = state;
        // A blobCount of 3 gives "synced 3 files"; 0 means the pass succeeded with nothing to
        // report.
        answer = state.blobCount > 0
                     ? QStringLiteral("synced ") + QString::number(state.blobCount) + QStringLiteral(" files")
                     : QStringLiteral("everything up to date");
    } catch (const std::exception& error) {
        // A throwing pass returns no state, so the service's own current state is published in its
        // place.
        m_context.state->cloudSyncStatus = sync->state();
        answer = m_context.withoutSecrets(QString::fromStdString(error.what()));
    }
    m_context.state->announce();
    auto refreshing = refresh();
    co_await refreshing;
    co_return answer;
}

QCoro::Task<QString> IntegrationCommands::syncCanvasNow()
{
    // One snapshot of the environment serves both the token and the base URL, so the two come from
    // the same reading.
    const QProcessEnvironment environment = m_context.currentEnvironment();
    const std::optional<QString> token = m_context.settings->canvasAPIToken(environment);
    if (!token || token->isEmpty())
        co_return QStringLiteral("no Canvas token — paste one above first");
    const QString baseURL = m_context.settings->resolvedCanvasBaseURL(environment);
    CanvasService* canvas = m_context.canvas;
    QString answer;
    try {
        auto syncing = canvas->sync(baseURL, *token, m_context.reference);
        const CanvasSyncState state = co_await syncing;
        m_context.state->canvasStatus = state;
        answer = QStringLiteral("synced ") + QString::number(state.courseCount) + QStringLiteral(" courses, ") +
                 QString::number(state.deadlineCount) + QStringLiteral(" deadlines");
    } catch (const std::exception& error) {
        m_context.state->canvasStatus = canvas->state();
        // The error text becomes the page's answer, so it goes through the secret filter first.
        answer = m_context.withoutSecrets(QString::fromStdString(error.what()));
    }
    m_context.state->announce();
    auto refreshing = refresh();
    co_await refreshing;
    co_return answer;
}

QCoro::Task<void> IntegrationCommands::saveCanvasAPIToken(QString token)
{
    if (token.isEmpty())
        m_context.settings->setCanvasAPIToken(std::nullopt);
    else
        m_context.settings->setCanvasAPIToken(token);
    // The secret store fails silently; reading back from it alone (no environment) shows whether it kept the change.
    const std::optional<QString> kept = m_context.settings->canvasAPIToken(QProcessEnvironment());
    // An absent value compares unequal to any token, so this catches both a token that was not
    // kept and an older one still in place.
    if (!token.isEmpty() && kept != token)
        Log::daror(QStringLiteral("could not store the Canvas token: no secret store answered"));
    else if (token.isEmpty() && kept)
        Log::daror(QStringLiteral("could not remove the Canvas token from the secret store"));
    auto refreshing = refresh();
    co_await refreshing;
}
