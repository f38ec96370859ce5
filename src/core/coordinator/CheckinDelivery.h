#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "checkins/AccountabilityRule.h"
#include "checkins/InterventionOutcome.h"
#include "checkins/InterventionRecord.h"
#include "memory/ReferenceItem.h"
#include "models/ChatMessage.h"
#include "models/CoachMode.h"

struct CoordinatorContext;

// Writes check-ins through the main model and delivers them: counter, observation, chat message and the shell's
// callback. Covers the rule check-ins, the Canvas deadline check-ins and the user's reaction to a check-in.
class CheckinDelivery
{
public:
    using FiredCallback = std::function<void(const QString&)>;

    CheckinDelivery(const CoordinatorContext& context, FiredCallback onFired);

    // Throws LLMError::notConfigured("main model not configured") without a main lane, or the provider's error.
    QCoro::Task<QString> composeIntervention(AccountabilityRule rule, double duration);
    void deliver(const InterventionRecord& record, const QDateTime& now);

    QCoro::Task<void> checkDeadlineReminder(QDateTime now);
    QCoro::Task<QString> composeDeadlineCheckin(ReferenceItem item, QDateTime dueAt, QDateTime now, CoachMode mode);

    QCoro::Task<void> recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                std::optional<QString> userResponse);

    // The last six chat messages, one "role: text" line each.
    static QString recentConversation(const QList<ChatMessage>& messages);

private:
    void postToChat(const InterventionRecord& record);

    const CoordinatorContext& m_context;
    FiredCallback m_onFired;
};
