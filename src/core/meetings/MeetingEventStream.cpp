#include "meetings/MeetingEventStream.h"

#include <QMetaObject>

#include <qcoro/qcorosignal.h>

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
        this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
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
        co_await qCoro(this, &MeetingEventStream::changed);
    }
}
