/*
 * Carries out user commands by changing the stores and then rebuilding the published state through
 * the context's refresh. Most commands are one store call followed by that refresh; erasing memory
 * and starting a session are longer sequences whose order matters. Arguments of the coroutines are
 * taken by value, because a reference could dangle once the coroutine has suspended. The chat and
 * librarian services are optional and are tested before use.
 */
#include "coordinator/ViewCommands.h"

#include "chat/ChatService.h"
#include "checkins/ActivityTracker.h"
#include "checkins/RuleStore.h"
#include "coordinator/ActionApplication.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/PermissionProviding.h"
#include "librarian/LibrarianService.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/SessionRolloverService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryErasure.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/AtomicFile.h"
#include "storage/JSONFileStore.h"
#include "storage/SettingsStore.h"
#include "util/Dates.h"
#include "util/Log.h"

namespace {

// Upper bound on the observations in the text export, passed to the store's search as its limit.
const int kExportObservations = 200;

} // namespace

ViewCommands::ViewCommands(CoordinatorContext& context, ActionApplication& actions,
                           ExtractPendingTurns extractPendingTurns)
    : m_context(context), m_actions(actions), m_extractPendingTurns(std::move(extractPendingTurns))
{
}

// Common last step of the commands that change something. It reads the clock at this point, so the
// published state reflects the time after the change and not the time the command began.
QCoro::Task<void> ViewCommands::refresh()
{
    auto refreshing = m_context.refresh(m_context.now());
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::setMode(CoachMode mode)
{
    // Cancelled before the new mode is stored; a revert still pending could otherwise replace the
    // mode the user has just chosen.
    m_actions.cancelModeRevert();
    m_context.settings->update([mode](AppSettings& settings) { settings.mode = mode; });
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::pauseObservation(std::optional<QDateTime> until)
{
    // Both pause fields are written in one update so they cannot disagree. A given time sets
    // pausedUntil and clears the indefinite flag; no time sets the flag and empties pausedUntil.
    m_context.settings->update([&](AppSettings& settings) {
        settings.pausedIndefinitely = !until.has_value();
        settings.pausedUntil = until;
    });
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::resumeObservation()
{
    // Clears both fields, since either kind of pause may be in force.
    m_context.settings->update([](AppSettings& settings) {
        settings.pausedIndefinitely = false;
        settings.pausedUntil.reset();
    });
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::updateSettings(std::function<void(AppSettings&)> mutation)
{
    m_context.settings->update(mutation);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::saveRule(AccountabilityRule rule)
{
    // Inserts or updates by id: a rule whose id is already stored replaces that one, any other is
    // added. Calling add for a known id is thereby avoided.
    bool known = false;
    for (const AccountabilityRule& stored : m_context.rules->rules())
        known = known || stored.id == rule.id;
    if (known)
        m_context.rules->update(rule);
    else
        m_context.rules->add(rule);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::deleteRule(QUuid id)
{
    m_context.rules->remove(id);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::setRuleEnabled(bool enabled, QUuid id)
{
    m_context.rules->setEnabled(enabled, id);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::deleteNote(QUuid id)
{
    m_context.memory->deleteNote(id);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::correctNote(QUuid id, QString newText)
{
    m_context.memory->correctNote(id, newText, m_context.now());
    auto refreshing = refresh();
    co_await refreshing;
}

// Erases in a fixed order: late writers are stopped first, then the stores are wiped, then a new
// session is opened and the chat reloaded. Nothing suspends before the final refresh, so no other
// work on this event loop runs between these steps.
QCoro::Task<void> ViewCommands::deleteAllMemory()
{
    // A librarian job or rollover waiting on the model must not write its result into the erased memory.
    if (m_context.librarian)
        m_context.librarian->noteMemoryErased();
    // A chat archive still being written would appear after the folder is read and outlive the erase.
    JSONFileStore::waitForAllSaves();
    MemoryErasure::erase(m_context.dataDirectory,
                         {*m_context.memory, *m_context.reference, *m_context.observations, *m_context.summaries,
                          *m_context.sessions, *m_context.history, *m_context.situational},
                         m_context.now());
    // The erase covers the session store too, so a session is ensured before the chat reloads and
    // the state is republished.
    m_context.sessions->ensureActiveSession(m_context.now());
    if (m_context.chat)
        m_context.chat->reload();
    auto refreshing = refresh();
    co_await refreshing;
}

// Joins up to three blocks with a ruled separator. The memory text is always present, while the
// table of contents and the observations are left out when empty, so no heading stands without
// content. With notes and observations but no reference entries, the result has two blocks and one
// separator.
QString ViewCommands::exportMemoryText() const
{
    QStringList blocks{m_context.memory->exportText()};
    const MemoryTableOfContents toc = m_context.reference->tableOfContents();
    if (!toc.entries.isEmpty())
        blocks.append(QStringLiteral("Reference memory — table of contents\n") + toc.compactText(true, true));
    const QList<DatedObservation> observations =
        m_context.observations->search(std::nullopt, std::nullopt, std::nullopt, {}, kExportObservations);
    if (!observations.isEmpty()) {
        QStringList lines;
        for (const DatedObservation& observation : observations)
            lines.append(QStringLiteral("- ") + Dates::toStore(observation.occurredAt) + QStringLiteral(": ") +
                         observation.summary);
        blocks.append(QStringLiteral("Observations\n") + lines.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n---\n\n"));
}

QCoro::Task<void> ViewCommands::deleteActivityHistory()
{
    m_context.activity->deleteHistory();
    // What a killed write left may still hold the erased history.
    AtomicFile::removeLeftovers(m_context.dataDirectory);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::removeContext(QUuid id)
{
    m_context.situational->remove(id);
    auto refreshing = refresh();
    co_await refreshing;
}

// Closes the current session and begins afresh. Pending turns are handed over and awaited first,
// because the rollover ends the session they belong to. The callback may be empty and is then
// skipped.
QCoro::Task<void> ViewCommands::startNewSession()
{
    if (m_extractPendingTurns) {
        auto extracting = m_extractPendingTurns();
        co_await extracting;
    }
    // Tested after the extraction, which may have suspended for a while. Without an active session
    // there is nothing to roll over, but the chat is still reloaded and the state refreshed.
    if (m_context.sessions->activeSession()) {
        auto rolling = m_context.rollover->forceRollover(m_context.now());
        co_await rolling;
    }
    if (m_context.chat)
        m_context.chat->reload();
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::deleteObservation(QUuid id)
{
    m_context.observations->deleteID(id);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::deleteReferenceItem(QUuid id)
{
    m_context.reference->deleteItem(id);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::confirmSection(QString path)
{
    m_context.reference->confirmSection(path);
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::rejectSection(QString path)
{
    m_context.reference->rejectSection(path);
    auto refreshing = refresh();
    co_await refreshing;
}

std::optional<ReferenceSection> ViewCommands::readReferenceSection(const QString& path) const
{
    return m_context.reference->readSection(path);
}

// Turns a failed expansion into an empty result, so the caller needs no exception handling but
// cannot learn the cause. Only exceptions derived from std::exception are caught. Nothing stored
// is changed here, hence no refresh.
QCoro::Task<std::optional<ExpandedPeriod>> ViewCommands::expandPeriod(QUuid id)
{
    std::optional<ExpandedPeriod> expanded;
    try {
        auto expanding = m_context.retrieval->expandPeriod(id);
        expanded = co_await expanding;
    } catch (const std::exception&) {
        expanded.reset();
    }
    co_return expanded;
}

// The answer to the request is not used here; the refresh that follows reads the granted state
// anew.
QCoro::Task<void> ViewCommands::requestScreenCapturePermission()
{
    if (m_context.permissions) {
        auto asking = m_context.permissions->requestScreenCapture();
        co_await asking;
    }
    // Recorded whether the request was granted, refused or skipped for lack of a permission
    // service. The flag says that asking has happened, not that access exists.
    m_context.settings->update([](AppSettings& settings) { settings.screenCaptureRequestedBefore = true; });
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> ViewCommands::markOnboardingComplete()
{
    m_context.settings->update([](AppSettings& settings) { settings.hasCompletedOnboarding = true; });
    auto refreshing = refresh();
    co_await refreshing;
}
