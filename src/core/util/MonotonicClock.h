#pragma once

// Seconds on a clock that never jumps, for animations; injectable so tests can step it.
class MonotonicClock
{
public:
    virtual ~MonotonicClock() = default;
    virtual double now() const = 0;

    // The process-wide real clock.
    static const MonotonicClock& system();
};

class SystemMonotonicClock : public MonotonicClock
{
public:
    double now() const override;
};

// A monotonic clock that only moves when told to.
class FakeMonotonicClock : public MonotonicClock
{
public:
    explicit FakeMonotonicClock(double start = 1000.0) : m_now(start) {}
    double now() const override { return m_now; }
    void set(double t) { m_now = t; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now;
};
