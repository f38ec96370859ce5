/*
 * Chains callers through futures: acquire() waits on the future its predecessor left in m_tail,
 * and releasing a Turn finishes the promise behind its own.
 */
#include "memes/SerialTaskQueue.h"

#include <QCoroFuture>

SerialTaskQueue::Turn& SerialTaskQueue::Turn::operator=(Turn&& other) noexcept
{
    if (this != &other) {
        release();
        m_done = std::move(other.m_done);
    }
    return *this;
}

void SerialTaskQueue::Turn::release()
{
    if (m_done) {
        m_done->finish();
        m_done.reset();
    }
}

QCoro::Task<SerialTaskQueue::Turn> SerialTaskQueue::acquire()
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // Both tail steps come before any suspension, so a later caller queues behind this one.
    QFuture<void> previous = m_tail;
    m_tail = done->future();
    Turn turn(done);
    if (!previous.isFinished())
        co_await previous;
    co_return turn;
}
