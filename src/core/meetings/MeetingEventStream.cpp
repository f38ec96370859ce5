#include "meetings/MeetingEventStream.h"

#include <QMetaObject>

#include <utility>

// Suspends the reader until the next wake-up. A plain handle rather than a queued signal connection: several
// wake-ups may be posted before the reader runs, and each must find either the reader or nothing.
class MeetingEventStream::Wait
{
public:
    explicit Wait(MeetingEventStream& stream) : m_stream(stream) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> reader) noexcept { m_stream.m_reader = reader; }
    void await_resume() const noexcept {}

private:
    MeetingEventStream& m_stream;
};

void MeetingEventStream::push(Event event)
{
    {
        std::lock_guard lock(m_lock);
        if (m_finished)
            return;
        m_events.push_back(std::move(event));
    }
    notify();
}

void MeetingEventStream::finish()
{
    {
        std::lock_guard lock(m_lock);
        m_finished = true;
    }
    notify();
}

void MeetingEventStream::notify()
{
    // Always queued, also from the main thread, so the reader's check and its wait can never miss a wake-up.
    QMetaObject::invokeMethod(
        this, [this] { wake(); }, Qt::QueuedConnection);
}

void MeetingEventStream::wake()
{
    if (!m_reader)
        return;
    const std::coroutine_handle<> reader = std::exchange(m_reader, {});
    reader.resume();
}

QCoro::Task<std::optional<MeetingEventStream::Event>> MeetingEventStream::next()
{
    for (;;) {
        std::optional<Event> event;
        bool finished = false;
        {
            std::lock_guard lock(m_lock);
            if (!m_events.empty()) {
                event = std::move(m_events.front());
                m_events.pop_front();
            }
            finished = m_finished;
        }
        if (event || finished)
            co_return event;
        co_await Wait(*this);
    }
}

std::deque<MeetingEventStream::Event> MeetingEventStream::takeAll()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_events, {});
}
