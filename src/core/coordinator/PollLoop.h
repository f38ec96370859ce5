#pragma once

#include <QCoroTask>
#include <QDateTime>

class AfterTurnWork;
class CheckinDelivery;
struct CoordinatorContext;

// One poll pass: rollover, activity sample, pruning, rule check-ins, the Canvas, calendar and cloud-sync steps and
// the refresh. Passes never overlap: a pass asked for while one runs is skipped, so no check-in, sync or rollover
// runs twice.
class PollLoop
{
public:
    PollLoop(const CoordinatorContext& context, AfterTurnWork& afterTurn, CheckinDelivery& checkins);

    bool isPolling() const { return m_polling; }
    // Gives false when the pass was skipped because another one was still running.
    QCoro::Task<bool> pollOnce(QDateTime now);

private:
    QCoro::Task<void> pass(QDateTime now);
    QCoro::Task<void> canvasTick(QDateTime now);
    QCoro::Task<void> calendarTick(QDateTime now);
    QCoro::Task<void> syncTick(QDateTime now);

    const CoordinatorContext& m_context;
    AfterTurnWork& m_afterTurn;
    CheckinDelivery& m_checkins;
    bool m_polling = false;
};
