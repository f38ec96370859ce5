/*
 * Drives the tick from one reused QTimer; starting disconnects the earlier callback first, so two
 * never run together.
 */
#include "coordinator/QTimerPollScheduler.h"

void QTimerPollScheduler::start(std::chrono::milliseconds interval, std::function<void()> tick)
{
    stop();
    m_connection = QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(tick));
    m_timer.start(interval);
}

void QTimerPollScheduler::stop()
{
    m_timer.stop();
    QObject::disconnect(m_connection);
}
