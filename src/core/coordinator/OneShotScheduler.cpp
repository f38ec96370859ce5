#include "coordinator/OneShotScheduler.h"

#include <QTimer>

#include <map>
#include <memory>

namespace {

class TimerScheduler : public OneShotScheduler
{
public:
    Handle schedule(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        const Handle handle = ++m_last;
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        // Precise: a mode revert of a week must not drift by the coarse timer's 5 %.
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this, handle, fire = std::move(fire)] {
            // Drop the timer first: the callback may schedule again.
            auto done = m_timers.extract(handle);
            if (done)
                done.mapped().release()->deleteLater();
            fire();
        });
        timer->start(delay);
        m_timers[handle] = std::move(timer);
        return handle;
    }

    void cancel(Handle handle) override { m_timers.erase(handle); }

private:
    Handle m_last = 0;
    std::map<Handle, std::unique_ptr<QTimer>> m_timers;
};

} // namespace

OneShotScheduler& OneShotScheduler::system()
{
    static TimerScheduler scheduler;
    return scheduler;
}
