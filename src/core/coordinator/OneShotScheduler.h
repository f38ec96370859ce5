#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

// Runs a callback once after a delay, on the main thread. The app uses QTimer; tests move time by hand.
class OneShotScheduler
{
public:
    using Handle = quint64;

    virtual ~OneShotScheduler() = default;

    virtual Handle schedule(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // A handle that already fired or was cancelled is ignored.
    virtual void cancel(Handle handle) = 0;

    // QTimer on the main thread.
    static OneShotScheduler& system();
};
