/*
 * Carries out the app's periodic work as one sequential coroutine, each step awaited before the
 * next begins, so later steps read what earlier ones stored. pollOnce guards the entry with a flag
 * and hands over to pass, which runs the three tick coroutines in order and ends with the refresh.
 * The coordinator can go away during a wait, so a Lifetime::Ref is taken before the first wait and
 * tested after it, before members or the context are touched again. Canvas and cloud failures
 * become log lines, while an exception from the calendar step ends the pass and reaches pollOnce's
 * caller.
 */
#include "coordinator/PollLoop.h"

#include <QTimeZone>

#include "chat/ChatService.h"
#include "checkins/ActivityTracker.h"
#include "checkins/InterventionService.h"
#include "checkins/RuleStore.h"
#include "coordinator/AfterTurnWork.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CheckinDelivery.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasService.h"
#include "integrations/SyncService.h"
#include "librarian/SessionRolloverService.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/SettingsStore.h"
#include "util/Log.h"

// Keeps references only, so the context and both helpers must outlive the loop.
PollLoop::PollLoop(const CoordinatorContext& context, AfterTurnWork& afterTurn, CheckinDelivery& checkins)
    : m_context(context), m_afterTurn(afterTurn), m_checkins(checkins)
{
}

QCoro::Task<bool> PollLoop::pollOnce(QDateTime now)
{
    // Nothing suspends between this test and setting the flag, so two calls on the same thread
    // cannot both get in.
    if (m_polling)
        co_return false;
    // The pass runs detached from the timer; if the coordinator goes while it waits, it touches nothing more.
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    m_polling = true;
    try {
        auto task = pass(now);
        co_await task;
    } catch (...) {
        // The flag must be cleared on the failure path too: left set, it would turn away every
        // later pass. With the owner gone, this object may be gone as well, so the member is not
        // written.
        if (owner)
            m_polling = false;
        throw;
    }
    if (owner)
        m_polling = false;
    // Also reached when the pass broke off early because the owner went: true means that it was
    // started, not that every step ran.
    co_return true;
}

QCoro::Task<void> PollLoop::pass(QDateTime now)
{
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (m_context.sessions->shouldRollOver(now, zone)) {
        // Waiting turns are extracted before the rollover, while the session they belong to is
        // still the active one. The chat reloads only after both have finished.
        auto extraction = m_afterTurn.extractPendingTurns();
        co_await extraction;
        if (!owner)
            co_return;
        auto rollover = m_context.rollover->rolloverIfNeeded(now, zone);
        co_await rollover;
        if (!owner)
            co_return;
        m_context.chat->reload();
    }

    // Sampling and pruning come before the rule context is filled, so the rules see the current
    // session and no expired context.
    m_context.activity->poll(now);
    m_context.situational->pruneExpired(now);
    m_context.memory->pruneExpired(now);

    // Copied after the rollover's waits, so a setting changed in the meantime already counts for
    // the rules.
    const AppSettings settings = m_context.settings->settings();
    RuleEvaluationContext ruleContext;
    ruleContext.now = now;
    ruleContext.currentMode = settings.mode;
    ruleContext.observationPaused = m_context.settings->isPaused(now);
    ruleContext.suppressionUntil = m_context.situational->suppressionUntil(now);
    ruleContext.currentSession = m_context.activity->currentSession();
    ruleContext.categoryDurations = m_context.activity->categoryDurations(now, zone);
    const QList<AccountabilityRule> rules = m_context.rules->rules();

    if (settings.roles.contains(AssistantRole::accountabilityPartner)) {
        // Stays empty when no rule produces a check-in and when tick throws. Either way delivery
        // is skipped and the syncs below still run.
        std::optional<InterventionRecord> record;
        try {
            auto tick = m_context.interventions->tick(rules, ruleContext);
            record = co_await tick;
        } catch (...) {
            // The intervention service has logged the compose failure; the rule is tried again next pass.
        }
        if (!owner)
            co_return;
        if (record)
            m_checkins.deliver(*record, now);
    }

    auto canvas = canvasTick(now);
    co_await canvas;
    if (!owner)
        co_return;
    auto calendar = calendarTick(now);
    co_await calendar;
    if (!owner)
        co_return;
    auto sync = syncTick(now);
    co_await sync;
    if (!owner)
        co_return;

    // Comes last so that it runs after the ticks have written their statuses.
    auto refresh = m_context.refresh(now);
    co_await refresh;
}

QCoro::Task<void> PollLoop::canvasTick(QDateTime now)
{
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    const AppSettings settings = m_context.settings->settings();
    const QProcessEnvironment environment = m_context.currentEnvironment();
    const auto token = m_context.settings->canvasAPIToken(environment);
    // The token is tested before syncDue, and the sync dereferences it only after this check. A
    // missing or empty token skips just the sync; the reminder check and the status copy below
    // still run.
    if (settings.canvasSyncEnabled && token && !token->isEmpty() &&
        m_context.canvas->syncDue(now, settings.canvasSyncIntervalMinutes)) {
        try {
            auto sync = m_context.canvas->sync(m_context.settings->resolvedCanvasBaseURL(environment), *token,
                                               m_context.reference);
            co_await sync;
        } catch (const std::exception& error) {
            if (!owner)
                co_return;
            // The log is an outlet like any other: the same last pass over every secret of the program.
            Log::daror(QStringLiteral("canvas sync failed: ") +
                       m_context.withoutSecrets(QString::fromUtf8(error.what())));
        }
        if (!owner)
            co_return;
    }
    // Read afresh, because the sync may have waited long enough for the user to change the switch.
    // Reminders depend on this switch alone, not on a sync having run or succeeded.
    if (m_context.settings->settings().canvasDeadlineRemindersEnabled) {
        auto deadline = m_checkins.checkDeadlineReminder(now);
        co_await deadline;
        if (!owner)
            co_return;
    }
    m_context.state->canvasStatus = m_context.canvas->state();
}

QCoro::Task<void> PollLoop::calendarTick(QDateTime now)
{
    const AppSettings settings = m_context.settings->settings();
    // Either switch is enough to go on; both are handed to sync, which covers calendar and
    // reminders in one call.
    if (!settings.calendarSyncEnabled && !settings.remindersSyncEnabled)
        co_return;
    if (!m_context.calendar->syncDue(now, settings.calendarSyncIntervalMinutes))
        co_return;
    // Nothing above suspends, so the owner needs watching only from here.
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    auto sync =
        m_context.calendar->sync(now, settings.calendarSyncEnabled, settings.remindersSyncEnabled, m_context.reference);
    co_await sync;
    if (!owner)
        co_return;
    m_context.state->calendarStatus = m_context.calendar->state();
}

QCoro::Task<void> PollLoop::syncTick(QDateTime now)
{
    const AppSettings settings = m_context.settings->settings();
    if (!settings.cloudSyncEnabled)
        co_return;
    const auto key = m_context.settings->cloudAccessKey(m_context.currentEnvironment());
    if (!key || key->isEmpty())
        co_return;
    if (!m_context.sync->syncDue(now, int(settings.cloudSyncIntervalMinutes)))
        co_return;
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    try {
        auto sync = m_context.sync->sync(now, m_context.dataDirectory, *key);
        co_await sync;
    } catch (const std::exception& error) {
        if (!owner)
            co_return;
        Log::daror(QStringLiteral("cloud sync failed: ") + m_context.withoutSecrets(QString::fromUtf8(error.what())));
    }
    if (!owner)
        co_return;
    // A logged failure also gets this far, so the service's state after a failed run is shown too.
    m_context.state->cloudSyncStatus = m_context.sync->state();
}
