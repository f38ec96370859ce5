#pragma once

#include <QTimer>

#include "coordinator/PollScheduler.h"

// The app's poll timer: a repeating QTimer on the main thread.
class QTimerPollScheduler : public PollScheduler
{
public:
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override;
    void stop() override;
    bool isRunning() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
};
