/*
 * Decides what becomes of a proposed write and carries out the user's answer to a queued one.
 * handleWrite sends a proposal through a series of gates; what passes them all runs through
 * ConfirmedWrites::performWrite, which is also where confirming a non-rule proposal leads. Queued
 * proposals are held by the proposal manager, and the card commands look them up by id before
 * acting on them. Outcomes go to the chat through ChatNotes, and the card commands finish with a
 * refresh.
 */
#include "coordinator/ProposalDecisions.h"

#include <exception>

#include "chat/ProposalManager.h"
#include "coordinator/ChatNotes.h"
#include "coordinator/ConfirmedWrites.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/Forgetting.h"
#include "storage/ActionAutonomy.h"
#include "storage/SettingsStore.h"
#include "storage/SettingsWriteLogic.h"

namespace {

const QString kFailurePrefix = QStringLiteral("That didn't work: ");

QString describe(const std::exception& error)
{
    return QString::fromStdString(error.what());
}

} // namespace

ProposalDecisions::ProposalDecisions(CoordinatorContext& context, ChatNotes& notes, ConfirmedWrites& writes,
                                     Forgetting& forgetting)
    : m_context(context), m_notes(notes), m_writes(writes), m_forgetting(forgetting)
{
}

void ProposalDecisions::queue(const RuleProposal& proposal)
{
    // A different id coming back means that the manager already held a matching proposal, so a
    // repeat adds no second note.
    const RuleProposal stored = m_context.proposals->registerProposal(proposal);
    if (stored.id != proposal.id)
        return;
    m_notes.noteProposalState(QStringLiteral("Queued for your confirmation: ") + proposal.name +
                              QStringLiteral(" — confirm it in the banner above."));
}

QCoro::Task<void> ProposalDecisions::handleWrite(RuleProposal proposal)
{
    const AppSettings current = m_context.settings->settings();
    if (proposal.kind == RuleProposal::Kind::settingsChange && proposal.settingsChange) {
        const ProposedSettingsChange& change = *proposal.settingsChange;
        // Validated before anything is queued, so the user is not asked to confirm a change that
        // would be refused.
        if (const auto reason = SettingsWriteLogic::validate(change.key, change.value, current)) {
            m_notes.noteWriteResult(QStringLiteral("I can't change that setting: ") + *reason,
                                    {QStringLiteral("write")});
            co_return;
        }
        // These keys are queued even if the user has always allowed settings changes as a class.
        if (SettingsWriteLogic::alwaysConfirmKeys().contains(change.key)) {
            queue(proposal);
            co_return;
        }
    }
    // Forgetting never runs at once, whatever the stored confirmations say. Only a resolved
    // proposal is queued; an unresolved one ends here.
    if (proposal.kind == RuleProposal::Kind::forgetMemory) {
        if (const auto resolved = m_forgetting.resolveForget(proposal))
            queue(*resolved);
        co_return;
    }

    const QString actionClass = RuleProposal::actionClass(proposal.kind);
    const auto& confirmations = current.actionConfirmations;
    const auto entry = confirmations.find(actionClass);
    // Three things must hold: the class is not on the always-confirm list, it has an entry, and
    // that entry is false. No entry, or an entry of true, means asking first.
    const bool runAtOnce =
        !ActionAutonomy::alwaysConfirm().contains(actionClass) && entry != confirmations.end() && !entry->second;
    if (!runAtOnce) {
        queue(proposal);
        co_return;
    }
    std::optional<QString> failure;
    try {
        auto writing = m_writes.performWrite(proposal);
        co_await writing;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (failure)
        m_notes.noteWriteResult(kFailurePrefix + *failure, {QStringLiteral("write")});
}

QCoro::Task<void> ProposalDecisions::confirmProposal(QString proposalId)
{
    // Looked up before confirming, so the name is still at hand for the note afterwards.
    const std::optional<RuleProposal> held = m_context.proposals->proposal(proposalId);
    if (held && held->kind != RuleProposal::Kind::rule) {
        ConfirmedWrites* writes = &m_writes;
        auto confirming = m_context.proposals->confirm(
            proposalId, [writes](RuleProposal proposal) { return writes->performWrite(std::move(proposal)); });
        const ConfirmResult result = co_await confirming;
        // A failed confirmation is never silent: the card stays and the chat says why, as an immediate write's
        // failure does.
        if (result.kind == ConfirmResult::Case::failed)
            m_notes.noteWriteResult(kFailurePrefix + result.message, {QStringLiteral("write")});
    } else {
        // Rules take this path, and so does an id that is no longer held; in that case there is no
        // name and no note.
        const ConfirmResult result = m_context.proposals->confirm(proposalId, *m_context.rules, m_context.now());
        if (result.kind == ConfirmResult::Case::created && held)
            m_notes.noteProposalState(QStringLiteral("Rule is now active: ") + held->name + QLatin1Char('.'));
    }
    auto refreshing = m_context.refresh(m_context.now());
    co_await refreshing;
}

QCoro::Task<void> ProposalDecisions::allowAlwaysProposal(QString proposalId)
{
    const std::optional<RuleProposal> held = m_context.proposals->proposal(proposalId);
    if (held) {
        const QString actionClass = RuleProposal::actionClass(held->kind);
        // False is the value handleWrite reads as "run without asking". It is stored before the
        // confirmation, so the permission remains even if this particular write fails.
        m_context.settings->update([&](AppSettings& settings) { settings.actionConfirmations[actionClass] = false; });
        auto refreshing = m_context.refresh(m_context.now());
        co_await refreshing;
    }
    auto confirming = confirmProposal(proposalId);
    co_await confirming;
}

QCoro::Task<void> ProposalDecisions::rejectProposal(QString proposalId)
{
    const std::optional<RuleProposal> held = m_context.proposals->proposal(proposalId);
    // An unknown id is still passed on and followed by a refresh, but leaves no note.
    m_context.proposals->reject(proposalId);
    if (held)
        m_notes.noteProposalState(QStringLiteral("Dismissed the pending proposal: ") + held->name + QLatin1Char('.'));
    auto refreshing = m_context.refresh(m_context.now());
    co_await refreshing;
}
