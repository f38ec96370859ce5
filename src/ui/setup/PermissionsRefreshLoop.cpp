/*
 * Runs a refresh, waits for it to finish and then schedules the next, so the refreshes of one run
 * do not overlap. runOnce starts the refresh and a coroutine that awaits it; the scheduled
 * callback calls runOnce again. Both first check that the loop still exists, is running and has
 * the same generation.
 */
#include "setup/PermissionsRefreshLoop.h"

#include <QPointer>

#include <utility>

PermissionsRefreshLoop::PermissionsRefreshLoop(std::function<QCoro::Task<void>()> refresh, OneShotScheduler& scheduler,
                                               std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), m_refresh(std::move(refresh)), m_scheduler(scheduler), m_interval(interval)
{
}

PermissionsRefreshLoop::~PermissionsRefreshLoop()
{
    stop();
}

void PermissionsRefreshLoop::start()
{
    if (m_running)
        return;
    m_running = true;
    runOnce();
}

void PermissionsRefreshLoop::stop()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    if (m_hasPending) {
        m_scheduler.cancel(m_pending);
        m_hasPending = false;
    }
}

void PermissionsRefreshLoop::runOnce()
{
    ++m_refreshCount;
    // The lambda captures nothing: what is needed after the wait comes in as parameters, which the
    // coroutine keeps, while captures would die with the temporary lambda.
    [](QPointer<PermissionsRefreshLoop> self, quint64 generation, QCoro::Task<void> refreshing) -> QCoro::Task<void> {
        co_await refreshing;
        if (!self || !self->m_running || self->m_generation != generation)
            co_return;
        self->m_hasPending = true;
        self->m_pending = self->m_scheduler.schedule(self->m_interval, [self, generation] {
            if (!self || !self->m_running || self->m_generation != generation)
                return;
            self->m_hasPending = false;
            self->runOnce();
        });
    }(QPointer<PermissionsRefreshLoop>(this), m_generation, m_refresh());
}
