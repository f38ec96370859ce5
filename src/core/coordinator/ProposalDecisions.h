#pragma once

#include <QString>

#include <QCoroTask>

#include "chat/RuleProposal.h"

class ChatNotes;
class ConfirmedWrites;
class Forgetting;
struct CoordinatorContext;

// The coordinator's side of consent: a write the model proposes is refused, queued for the user's
// confirmation, or run at once when the user allowed its kind always; and the proposal card's three commands.
class ProposalDecisions
{
public:
    ProposalDecisions(CoordinatorContext& context, ChatNotes& notes, ConfirmedWrites& writes, Forgetting& forgetting);

    // An event, reminder, settings-change or forget proposal from a reply.
    QCoro::Task<void> handleWrite(RuleProposal proposal);
    // Registers the proposal and, when it is new, says so in the chat.
    void queue(const RuleProposal& proposal);

    QCoro::Task<void> confirmProposal(QString proposalId);
    QCoro::Task<void> allowAlwaysProposal(QString proposalId);
    QCoro::Task<void> rejectProposal(QString proposalId);

private:
    CoordinatorContext& m_context;
    ChatNotes& m_notes;
    ConfirmedWrites& m_writes;
    Forgetting& m_forgetting;
};
