/*
 * Carries out the actions a chat reply asks for: apply sorts them, then runs them one at a time,
 * sending rules to the proposal manager, other writes to ProposalDecisions and context notes to
 * the situational store, and ends with a refresh. A temporary mode takes effect at once and
 * schedules its own revert, whose handle in m_modeRevert ties setTemporaryMode, cancelModeRevert
 * and revertMode together. Each new revert cancels the one before, so at most one is pending.
 */
#include "coordinator/ActionApplication.h"

#include <QUuid>

#include <algorithm>

#include "chat/ProposalManager.h"
#include "coordinator/ChatNotes.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/ProposalDecisions.h"
#include "memory/SituationalContextStore.h"
#include "storage/SettingsStore.h"
#include "util/Dates.h"

namespace {

// Gives 0 to a settings change with the key "mascot" and 1 to the rest. A settings action without
// a proposal or without a settingsChange also gets 1, as each part is tested before it is read.
int applicationRank(const DarorAction& action)
{
    const RuleProposal* proposal = action.proposal();
    if (action.kind() == DarorAction::Case::updateSettings && proposal && proposal->settingsChange &&
        proposal->settingsChange->key == QLatin1String("mascot"))
        return 0;
    return 1;
}

TemporaryContext makeContext(const QString& text, const QDateTime& now, qint64 minutes)
{
    TemporaryContext context;
    context.id = QUuid::createUuid();
    context.text = text;
    context.source = QStringLiteral("explicit_user");
    context.createdAt = now;
    context.expiresAt = now.addSecs(minutes * 60);
    return context;
}

} // namespace

RuleProposal ActionApplication::stamped(RuleProposal proposal) const
{
    // The reply's parser has no clock of its own; the proposal is dated by the injected one as it arrives.
    proposal.createdAt = Dates::wholeSeconds(m_context.now());
    return proposal;
}

ActionApplication::ActionApplication(CoordinatorContext& context, ChatNotes& notes, ProposalDecisions& decisions,
                                     OneShotScheduler* scheduler)
    : m_context(context), m_notes(notes), m_decisions(decisions),
      m_scheduler(scheduler ? *scheduler : OneShotScheduler::system())
{
}

ActionApplication::~ActionApplication()
{
    // The revert never outlives the coordinator.
    cancelModeRevert();
}

QList<DarorAction> ActionApplication::orderedForApplication(const QList<DarorAction>& actions)
{
    QList<DarorAction> ordered = actions;
    // Stability keeps the model's order within a rank: rule, mascot, event becomes mascot, rule,
    // event.
    std::stable_sort(ordered.begin(), ordered.end(), [](const DarorAction& a, const DarorAction& b) {
        return applicationRank(a) < applicationRank(b);
    });
    return ordered;
}

QCoro::Task<void> ActionApplication::apply(QList<DarorAction> actions)
{
    for (const DarorAction& action : orderedForApplication(actions)) {
        switch (action.kind()) {
        case DarorAction::Case::proposeRule: {
            const RuleProposal proposal = stamped(*action.proposal());
            const RuleProposal stored = m_context.proposals->registerProposal(proposal);
            // A different id means the manager answered with another proposal, so no note claims
            // that this one was queued.
            if (stored.id == proposal.id)
                m_notes.noteProposalState(QStringLiteral("Queued for your confirmation: ") + proposal.name +
                                          QStringLiteral(" — confirm it in the banner above."));
            break;
        }
        case DarorAction::Case::proposeCalendarEvent:
        case DarorAction::Case::proposeReminder:
        case DarorAction::Case::updateSettings:
        case DarorAction::Case::forgetMemory: {
            // Awaited before the next action starts, so the writes run one after the other in the
            // sorted order.
            auto deciding = m_decisions.handleWrite(stamped(*action.proposal()));
            co_await deciding;
            break;
        }
        case DarorAction::Case::setTemporaryMode: {
            const DarorAction::TemporaryMode mode = *action.temporaryMode();
            auto setting = setTemporaryMode(mode.mode, mode.minutes);
            co_await setting;
            break;
        }
        case DarorAction::Case::addContext:
            addContext(*action.context());
            break;
        }
    }
    auto refreshing = m_context.refresh(m_context.now());
    co_await refreshing;
}

void ActionApplication::addContext(const DarorAction::Context& action)
{
    TemporaryContext context = makeContext(action.text, m_context.now(), action.minutes);
    context.relatedApplication = action.relatedApplication;
    context.suppressesInterventions = action.suppressInterventions;
    // The store logs a failed save as "failed to persist context" and keeps the context in memory.
    m_context.situational->add(context);
}

void ActionApplication::setMode(CoachMode mode)
{
    m_context.settings->update([mode](AppSettings& settings) { settings.mode = mode; });
}

QCoro::Task<void> ActionApplication::setTemporaryMode(CoachMode mode, int minutes)
{
    // A request for 0 minutes becomes 1 and one for 20000 becomes 10080; the context note and the
    // revert both use the clamped value.
    const int clamped = std::clamp(minutes, 1, maxModeMinutes);
    // Without this an earlier revert would cut the new mode short: 60 minutes set at 10:00 would
    // end, at 11:00, a mode of 120 minutes set at 10:30.
    cancelModeRevert();
    setMode(mode);
    m_context.situational->add(makeContext(QStringLiteral("Mode temporarily set to ") + CoachModes::displayName(mode),
                                           m_context.now(), clamped));
    m_modeRevert = m_scheduler.schedule(std::chrono::minutes(clamped), [this] {
        // Started and left running: it only touches the settings and the published state.
        revertMode();
    });
    auto refreshing = m_context.refresh(m_context.now());
    co_await refreshing;
}

void ActionApplication::cancelModeRevert()
{
    if (m_modeRevert)
        m_scheduler.cancel(*m_modeRevert);
    m_modeRevert.reset();
}

QCoro::Task<void> ActionApplication::revertMode()
{
    // The timer has fired, so its handle is dropped first and hasPendingModeRevert reports false
    // from here on. The mode then becomes openEnded, whatever it was before the temporary one.
    m_modeRevert.reset();
    setMode(CoachMode::openEnded);
    auto refreshing = m_context.refresh(m_context.now());
    co_await refreshing;
}
