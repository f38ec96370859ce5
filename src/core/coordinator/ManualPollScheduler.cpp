/*
 * Holds one tick function that start replaces, stop clears and fire runs.
 */
#include "coordinator/ManualPollScheduler.h"

void ManualPollScheduler::start(std::chrono::milliseconds interval, std::function<void()> tick)
{
    m_tick = std::move(tick);
    m_interval = interval;
    ++m_startCount;
}

void ManualPollScheduler::stop()
{
    m_tick = nullptr;
}

bool ManualPollScheduler::fire()
{
    if (!m_tick)
        return false;
    // The copy keeps the running function alive if the tick itself calls stop or start.
    auto tick = m_tick;
    tick();
    return true;
}
