#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

#include <QCoroTask>

#include "checkins/AccountabilityRule.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSection.h"
#include "models/AppSettings.h"

class ActionApplication;
struct CoordinatorContext;

// The commands of the status menu, memory browser and settings window: each does its work on the stores and
// ends with a refresh, except the three that only read.
class ViewCommands
{
public:
    // Hands the chat turns not yet given to the librarian over before a session closes.
    using ExtractPendingTurns = std::function<QCoro::Task<void>()>;

    ViewCommands(CoordinatorContext& context, ActionApplication& actions, ExtractPendingTurns extractPendingTurns);

    QCoro::Task<void> setMode(CoachMode mode);
    QCoro::Task<void> pauseObservation(std::optional<QDateTime> until);
    QCoro::Task<void> resumeObservation();
    QCoro::Task<void> updateSettings(std::function<void(AppSettings&)> mutation);
    QCoro::Task<void> saveRule(AccountabilityRule rule);
    QCoro::Task<void> deleteRule(QUuid id);
    QCoro::Task<void> setRuleEnabled(bool enabled, QUuid id);
    QCoro::Task<void> deleteNote(QUuid id);
    QCoro::Task<void> correctNote(QUuid id, QString newText);
    QCoro::Task<void> deleteAllMemory();
    QString exportMemoryText() const;
    QCoro::Task<void> deleteActivityHistory();
    QCoro::Task<void> removeContext(QUuid id);
    QCoro::Task<void> startNewSession();
    QCoro::Task<void> deleteObservation(QUuid id);
    QCoro::Task<void> deleteReferenceItem(QUuid id);
    QCoro::Task<void> confirmSection(QString path);
    QCoro::Task<void> rejectSection(QString path);
    std::optional<ReferenceSection> readReferenceSection(const QString& path) const;
    QCoro::Task<std::optional<ExpandedPeriod>> expandPeriod(QUuid id);
    QCoro::Task<void> requestScreenCapturePermission();
    QCoro::Task<void> markOnboardingComplete();

private:
    QCoro::Task<void> refresh();

    CoordinatorContext& m_context;
    ActionApplication& m_actions;
    ExtractPendingTurns m_extractPendingTurns;
};
