#pragma once

#include <QFuture>
#include <QPromise>

#include <QCoroTask>

#include <memory>

// Lets asynchronous operations of one object run one at a time, in the order they asked, even though each
// may wait on worker threads: the object behaves like an actor on the main thread.
class SerialTaskQueue
{
public:
    // Held for the length of one operation; the next one starts when it is destroyed.
    class Turn
    {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<QPromise<void>> done) : m_done(std::move(done)) {}
        Turn(Turn&& other) noexcept : m_done(std::move(other.m_done)) {}
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { release(); }

    private:
        void release();
        std::shared_ptr<QPromise<void>> m_done;
    };

    // Completes once every earlier turn has ended.
    QCoro::Task<Turn> acquire();

private:
    QFuture<void> m_tail;
};
