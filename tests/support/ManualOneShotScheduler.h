/*
 * Keeps callbacks in a map with their due times on a clock that starts at zero and moves only in
 * advance(). Callbacks run inside advance(), on the caller's thread.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "coordinator/OneShotScheduler.h"

// Time moves only when a test says so; due callbacks then run in order.
class ManualScheduler : public OneShotScheduler
{
public:
    Handle schedule(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        const Handle handle = ++m_last;
        m_pending[handle] = {m_now + delay, std::move(fire)};
        return handle;
    }
    void cancel(Handle handle) override { m_pending.erase(handle); }

    void advance(std::chrono::milliseconds by)
    {
        const auto until = m_now + by;
        for (;;) {
            // Searched afresh each round, since a callback may schedule or cancel others. In
            // advance(100), one due at 30 that schedules another 50 later sees it run at 80. On
            // equal times the lower handle wins.
            auto next = m_pending.end();
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
                if (it->second.first <= until && (next == m_pending.end() || it->second.first < next->second.first))
                    next = it;
            if (next == m_pending.end())
                break;
            m_now = next->second.first;
            // Moved out and erased before the call, so the callback can change the map freely and
            // is no longer counted as pending.
            auto fire = std::move(next->second.second);
            m_pending.erase(next);
            fire();
        }
        m_now = until;
    }
    int pendingCount() const { return int(m_pending.size()); }

private:
    Handle m_last = 0;
    std::chrono::milliseconds m_now{0};
    std::map<Handle, std::pair<std::chrono::milliseconds, std::function<void()>>> m_pending;
};
