/*
 * Runs timers on a virtual clock that moves only when a test calls advance(). Timers enter
 * themselves in the scheduler's list and leave it on destruction, so the scheduler must outlive
 * them.
 */
#include "FakeMeetingScheduler.h"

#include <algorithm>
#include <functional>

class FakeMeetingScheduler::Timer : public MeetingTimer
{
public:
    explicit Timer(FakeMeetingScheduler& owner) : m_owner(owner) { m_owner.m_timers.push_back(this); }
    ~Timer() override { std::erase(m_owner.m_timers, this); }

    void start(double seconds, bool repeating, std::function<void()> onFire) override
    {
        // Starting a running timer replaces its interval, due time and callback.
        m_active = true;
        m_interval = seconds;
        m_repeating = repeating;
        m_due = m_owner.monotonicSeconds() + seconds;
        m_onFire = std::move(onFire);
    }
    void stop() override { m_active = false; }

    FakeMeetingScheduler& m_owner;
    bool m_active = false;
    bool m_repeating = false;
    double m_interval = 0;
    double m_due = 0;
    std::function<void()> m_onFire;
};

std::unique_ptr<MeetingTimer> FakeMeetingScheduler::makeTimer()
{
    return std::make_unique<Timer>(*this);
}

int FakeMeetingScheduler::activeTimers() const
{
    return int(std::count_if(m_timers.begin(), m_timers.end(), [](Timer* t) { return t->m_active; }));
}

void FakeMeetingScheduler::advance(double seconds)
{
    const double target = m_now.load() + seconds;
    // The search begins anew after each callback, which may have added or removed timers. A 2 s
    // repeating timer started at 1000 and advanced by 5 fires at 1002 and 1004, and the clock ends
    // at 1005.
    for (;;) {
        Timer* next = nullptr;
        for (Timer* t : m_timers)
            if (t->m_active && t->m_due <= target && (!next || t->m_due < next->m_due))
                next = t;
        if (!next)
            break;
        m_now = next->m_due;
        // Rescheduling comes before the callback, so a stop or restart made there holds. The 1 ms
        // minimum keeps a zero interval from looping forever.
        if (next->m_repeating)
            next->m_due += std::max(next->m_interval, 1e-3);
        else
            next->m_active = false;
        // The callback may stop or destroy its timer.
        auto onFire = next->m_onFire;
        if (onFire)
            onFire();
    }
    m_now = target;
}
