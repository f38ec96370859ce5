#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

// Runs the event loop until `done` holds (queued events, sockets) or the deadline passes; never waits for a timer.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// QCoro::waitFor never returns when its task throws, so the task is run inside a coroutine that catches.
struct Caught
{
    std::exception_ptr error;
};

template <typename T> QCoro::Task<Caught> catching(QCoro::Task<T> task)
{
    Caught caught;
    try {
        co_await task;
    } catch (...) {
        caught.error = std::current_exception();
    }
    co_return caught;
}

// The error of type E the task ends with; nothing when it succeeds or fails otherwise.
template <typename E, typename T> std::optional<E> errorOf(QCoro::Task<T> task)
{
    const std::exception_ptr error = QCoro::waitFor(catching(std::move(task))).error;
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}
