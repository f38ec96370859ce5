/*
 * Pairs each action case with the payload type that belongs to it, one named factory per case. The
 * constructor stores both parts unchecked, so these pairings alone keep kind() and the payload
 * accessors in agreement.
 */
#include "chat/DarorAction.h"

DarorAction::DarorAction(Case kind, std::variant<RuleProposal, TemporaryMode, Context> payload)
    : m_case(kind), m_payload(std::move(payload))
{
}

DarorAction DarorAction::proposeRule(RuleProposal proposal)
{
    return DarorAction(Case::proposeRule, std::move(proposal));
}

DarorAction DarorAction::proposeCalendarEvent(RuleProposal proposal)
{
    return DarorAction(Case::proposeCalendarEvent, std::move(proposal));
}

DarorAction DarorAction::proposeReminder(RuleProposal proposal)
{
    return DarorAction(Case::proposeReminder, std::move(proposal));
}

DarorAction DarorAction::updateSettings(RuleProposal proposal)
{
    return DarorAction(Case::updateSettings, std::move(proposal));
}

DarorAction DarorAction::forgetMemory(RuleProposal proposal)
{
    return DarorAction(Case::forgetMemory, std::move(proposal));
}

DarorAction DarorAction::setTemporaryMode(CoachMode mode, int minutes)
{
    // The minutes are stored as passed, so zero or a negative number reaches whoever reads
    // temporaryMode().
    return DarorAction(Case::setTemporaryMode, TemporaryMode{mode, minutes});
}

DarorAction DarorAction::addContext(Context context)
{
    return DarorAction(Case::addContext, std::move(context));
}
