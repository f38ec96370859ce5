/*
 * Counts seconds from the first now() call, so values start near zero and are meaningful as
 * differences.
 */
#include "util/MonotonicClock.h"

#include <QElapsedTimer>

const MonotonicClock& MonotonicClock::system()
{
    static const SystemMonotonicClock clock;
    return clock;
}

double SystemMonotonicClock::now() const
{
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(origin.nsecsElapsed()) / 1e9;
}
