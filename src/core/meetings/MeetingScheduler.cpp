/*
 * Backs the scheduler interface with QTimer and the steady clock, which no change of the system
 * time can move. Each timer wraps its own QTimer, so callbacks need a running event loop in the
 * thread that made it.
 */
#include "meetings/MeetingScheduler.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace {

class QtMeetingTimer : public MeetingTimer
{
public:
    QtMeetingTimer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fire(); });
    }

    void start(double seconds, bool repeating, std::function<void()> onFire) override
    {
        m_onFire = std::move(onFire);
        m_timer.setSingleShot(!repeating);
        // 1.5 s becomes 1500 ms; a negative interval is clamped to 0, which fires on the next pass
        // of the event loop.
        m_timer.start(std::max(0, int(std::lround(seconds * 1000.0))));
    }
    void stop() override { m_timer.stop(); }

private:
    void fire()
    {
        // The callback may destroy this timer; run a copy.
        auto onFire = m_onFire;
        if (onFire)
            onFire();
    }

    QTimer m_timer;
    std::function<void()> m_onFire;
};

class SystemMeetingScheduler : public MeetingScheduler
{
public:
    double monotonicSeconds() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    std::unique_ptr<MeetingTimer> makeTimer() override { return std::make_unique<QtMeetingTimer>(); }
};

} // namespace

MeetingScheduler& MeetingScheduler::system()
{
    static SystemMeetingScheduler scheduler;
    return scheduler;
}
