/*
 * Copies what the stores and services currently hold into the one shared CoordinatorState.
 * Everything up to the meme library reload is read without suspending; the reload is the single
 * suspension point. After it the library summary, the diagnostics and the token estimate taken
 * from them are filled in. The announcement comes last so that it covers every value written
 * before it.
 */
#include "coordinator/StatePublisher.h"

#include <algorithm>

#include "chat/ProposalManager.h"
#include "checkins/ActivityTracker.h"
#include "checkins/InterventionService.h"
#include "checkins/RuleStore.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "coordinator/DiagnosticsBuilder.h"
#include "coordinator/ModelLanes.h"
#include "coordinator/PermissionProviding.h"
#include "integrations/CalendarService.h"
#include "integrations/CanvasService.h"
#include "integrations/SyncService.h"
#include "meetings/MeetingNotesStore.h"
#include "memes/MemeLibrary.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/SettingsStore.h"
#include "util/Text.h"

namespace {

// Takes the list by value, so the sort never disturbs the caller's copy. Sorting oldest first lets
// the newest entries be cut from the end: with 20 summaries and a keep of 14, mid(6) drops the six
// oldest. A list no longer than keep comes back whole, and summaries with equal start dates keep
// their incoming order.
QList<PeriodSummary> latestAscending(QList<PeriodSummary> summaries, qsizetype keep)
{
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const PeriodSummary& a, const PeriodSummary& b) { return a.startDate < b.startDate; });
    return summaries.size() > keep ? summaries.mid(summaries.size() - keep) : summaries;
}

} // namespace

StatePublisher::StatePublisher(const CoordinatorContext& context, const DiagnosticsBuilder& diagnostics)
    : m_context(context), m_diagnostics(diagnostics)
{
}

int StatePublisher::memoryTokenEstimate(const QString& residentMemory)
{
    // Adding 3 before the integer division rounds up: 8 graphemes give 2, 9 give 3, and an empty
    // text gives 0.
    return int((Text::graphemeCount(residentMemory) + 3) / 4);
}

QCoro::Task<void> StatePublisher::refresh(QDateTime now)
{
    CoordinatorState& state = *m_context.state;
    state.setSettingsSnapshot(m_context.settings->settings());
    state.isPaused = m_context.settings->isPaused(now);
    state.currentSession = m_context.activity->currentSession();
    state.recentSessions = m_context.activity->history().mid(0, 10);
    state.ruleList = m_context.rules->rules();
    state.pendingProposals = m_context.proposals->pendingProposals();
    state.recentInterventions = m_context.interventions->recentRecords(5);
    state.activeContexts = m_context.situational->activeContexts(now);
    state.memoryNotes = m_context.memory->allNotes(false);
    state.memoryPatterns = m_context.memory->allPatterns();
    state.screenCaptureGranted = m_context.permissions->screenCaptureGranted();
    state.accessibilityGranted = m_context.permissions->accessibilityGranted();
    state.activeDailySession = m_context.sessions->activeSession();
    state.previousDailySession = m_context.sessions->previousSession();
    state.tocEntries = m_context.reference->tableOfContents().entries;
    state.proposedSections = m_context.reference->proposedSections();
    state.recentObservations = m_context.observations->search(std::nullopt, std::nullopt, std::nullopt, {}, 50);
    state.dailySummaries = latestAscending(m_context.summaries->list(PeriodType::day), 14);
    state.weeklySummaries = latestAscending(m_context.summaries->list(PeriodType::week), 8);
    state.canvasStatus = m_context.canvas->state();
    state.calendarStatus = m_context.calendar->state();
    state.cloudSyncStatus = m_context.sync->state();
    state.calendarPermission = m_context.calendar->authorizationStatus(CalendarEntity::events);
    state.remindersPermission = m_context.calendar->authorizationStatus(CalendarEntity::reminders);
    state.notesBackendAvailable = m_context.lanes->notesBackendAvailable();
    state.meetingRecords = m_context.meetings->list();
    // Copied into the coroutine's own frame before suspending, because the coordinator may be
    // destroyed during the reload. Afterwards this local is tested first; m_context and state are
    // references that may no longer be valid if the owner is gone.
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    auto reload = m_context.memeLibrary->reloadIfChanged();
    co_await reload;
    if (!owner)
        co_return;
    state.memeLibrarySummary = m_context.memeLibrary->summaryLine();
    // Uses the same moment as the pause and context reads above, even if the reload took a while.
    state.diagnostics = m_diagnostics.buildDiagnostics(now);
    // The diagnostics have just built the resident memory text to count it; it is not built twice.
    state.memoryTokenEstimate = state.diagnostics.memoryTokenEstimate;
    state.announce();
}
