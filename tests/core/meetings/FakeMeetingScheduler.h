#pragma once

#include <atomic>
#include <vector>

#include "meetings/MeetingScheduler.h"

// Virtual time: timers fire only inside advance(), in time order.
class FakeMeetingScheduler : public MeetingScheduler
{
public:
    double monotonicSeconds() const override { return m_now.load(); }
    std::unique_ptr<MeetingTimer> makeTimer() override;

    // Moves time forward, firing every timer that falls due on the way.
    void advance(double seconds);
    int activeTimers() const;

private:
    class Timer;
    friend class Timer;

    std::atomic<double> m_now{1000};
    std::vector<Timer*> m_timers;
};
