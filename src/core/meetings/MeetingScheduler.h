#pragma once

#include <functional>
#include <memory>

// A timer of the meeting pipeline; its callback runs on the thread that owns the scheduler (the main thread).
class MeetingTimer
{
public:
    virtual ~MeetingTimer() = default;
    // Restarts the timer; a repeating timer fires every `seconds` until stopped or destroyed.
    virtual void start(double seconds, bool repeating, std::function<void()> onFire) = 0;
    virtual void stop() = 0;
};

// Time and timers for the meeting pipeline (the stall watchdog, the tab watch, the three-hour cap), injectable so
// tests move time instead of sleeping.
class MeetingScheduler
{
public:
    virtual ~MeetingScheduler() = default;
    // Monotonic seconds; may be read from any thread.
    virtual double monotonicSeconds() const = 0;
    virtual std::unique_ptr<MeetingTimer> makeTimer() = 0;

    // QTimer and the steady clock.
    static MeetingScheduler& system();
};
