#include "shell/FirstFrame.h"

#include <QEvent>
#include <QWindow>

void FirstFrame::then(QWidget* window, std::function<void()> next, OneShotScheduler& scheduler)
{
    // Owns itself: it must outlive a window that goes before it fires, so that the step still runs.
    new FirstFrame(window, std::move(next), scheduler);
}

FirstFrame::FirstFrame(QWidget* window, std::function<void()> next, OneShotScheduler& scheduler)
    : m_window(window), m_next(std::move(next)), m_scheduler(scheduler)
{
    QPointer<FirstFrame> self(this);
    m_fallback = m_scheduler.schedule(fallbackDelay, [self] {
        if (self)
            self->finish();
    });
    if (QWindow* handle = window ? window->windowHandle() : nullptr) {
        if (handle->isExposed())
            QMetaObject::invokeMethod(this, &FirstFrame::finish, Qt::QueuedConnection);
        else
            handle->installEventFilter(this);
    }
}

bool FirstFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
        watched->removeEventFilter(this);
        // The window paints and flushes while it handles this event; the step comes after that.
        QMetaObject::invokeMethod(this, &FirstFrame::finish, Qt::QueuedConnection);
    }
    return false;
}

void FirstFrame::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_scheduler.cancel(m_fallback);
    const std::function<void()> next = std::move(m_next);
    deleteLater();
    next();
}
