#pragma once

#include <chrono>
#include <functional>

// Runs the repeating poll tick. The app uses a QTimer on the main thread; tests fire the tick by hand.
class PollScheduler
{
public:
    virtual ~PollScheduler() = default;

    // Replaces any earlier schedule: only one repeating tick runs at a time.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
