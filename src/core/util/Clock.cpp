/*
 * Reads real time in UTC and converts a fake clock's start to UTC.
 */
#include "util/Clock.h"

const Clock& Clock::system()
{
    static const SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

FakeClock::FakeClock(QDateTime start) : m_now(start.toUTC()) {}
