#pragma once

#include <QList>

#include <optional>

#include <QCoroTask>

#include "chat/DarorAction.h"
#include "coordinator/OneShotScheduler.h"

class ChatNotes;
class ProposalDecisions;
struct CoordinatorContext;

// Applies a reply's actions in the model's order, mascot changes first; owns the temporary mode and its
// automatic return to open-ended.
class ActionApplication
{
public:
    static constexpr int maxModeMinutes = 10080;

    // A null scheduler uses QTimer.
    ActionApplication(CoordinatorContext& context, ChatNotes& notes, ProposalDecisions& decisions,
                      OneShotScheduler* scheduler = nullptr);
    ~ActionApplication();
    ActionApplication(const ActionApplication&) = delete;
    ActionApplication& operator=(const ActionApplication&) = delete;

    // Every action, one after the other, then a refresh (also for an empty list).
    QCoro::Task<void> apply(QList<DarorAction> actions);
    static QList<DarorAction> orderedForApplication(const QList<DarorAction>& actions);

    QCoro::Task<void> setTemporaryMode(CoachMode mode, int minutes);
    // Ends a pending return to open-ended without touching the mode.
    void cancelModeRevert();
    bool hasPendingModeRevert() const { return m_modeRevert.has_value(); }

private:
    RuleProposal stamped(RuleProposal proposal) const;
    void addContext(const DarorAction::Context& context);
    void setMode(CoachMode mode);
    QCoro::Task<void> revertMode();

    CoordinatorContext& m_context;
    ChatNotes& m_notes;
    ProposalDecisions& m_decisions;
    OneShotScheduler& m_scheduler;
    std::optional<OneShotScheduler::Handle> m_modeRevert;
};
