#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "meetings/AudioChunk.h"
#include "meetings/KeptFrame.h"

// The note taker's unbounded event stream: kept frames and finished chunks, written from any thread without
// blocking, read in order by one consumer on the main thread.
class MeetingEventStream : public QObject
{
public:
    using Event = std::variant<KeptFrame, AudioChunk>;

    // Any thread; ignored once finished.
    void push(Event event);
    // No more events are accepted; the reader gets the queued ones, then nothing.
    void finish();
    // The next event in writing order, or nothing once finished and drained. One reader at a time.
    QCoro::Task<std::optional<Event>> next();
    // Takes every queued event at once, for when no reader will run again.
    std::deque<Event> takeAll();

private:
    class Wait;
    void notify();
    void wake();

    // The suspended reader; only touched on the stream's thread.
    std::coroutine_handle<> m_reader;

    std::mutex m_lock;
    std::deque<Event> m_events;
    bool m_finished = false;
};
