#pragma once

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>

#include "coordinator/OneShotScheduler.h"

// Keeps shown permission states current: once started it refreshes at once and then once per interval, each wait
// beginning when the previous refresh has landed, until it is stopped. Stopping ends the wait at once; a refresh
// still running when it stops finishes but schedules nothing.
class PermissionsRefreshLoop : public QObject
{
    Q_OBJECT

public:
    PermissionsRefreshLoop(std::function<QCoro::Task<void>()> refresh, OneShotScheduler& scheduler,
                           std::chrono::milliseconds interval, QObject* parent = nullptr);
    ~PermissionsRefreshLoop() override;

    // Does nothing while running.
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // Refreshes started since construction.
    int refreshCount() const { return m_refreshCount; }
    std::chrono::milliseconds interval() const { return m_interval; }

private:
    void runOnce();

    std::function<QCoro::Task<void>()> m_refresh;
    OneShotScheduler& m_scheduler;
    std::chrono::milliseconds m_interval;
    bool m_running = false;
    // Bumped by every stop, so a refresh or a wait of an earlier run goes no further.
    quint64 m_generation = 0;
    OneShotScheduler::Handle m_pending = 0;
    bool m_hasPending = false;
    int m_refreshCount = 0;
};
