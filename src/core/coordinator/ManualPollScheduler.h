#pragma once

#include "coordinator/PollScheduler.h"

// A scheduler that ticks only when told to; for tests and benchmarks.
class ManualPollScheduler : public PollScheduler
{
public:
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override;
    void stop() override;
    bool isRunning() const override { return bool(m_tick); }

    std::chrono::milliseconds interval() const { return m_interval; }
    int startCount() const { return m_startCount; }
    // Runs one tick when a schedule is running; gives whether it did.
    bool fire();

private:
    std::function<void()> m_tick;
    std::chrono::milliseconds m_interval{0};
    int m_startCount = 0;
};
