#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

#include "coordinator/OneShotScheduler.h"

// Runs a step once a window's first frame is on the screen: after the window system exposed it and it was painted
// and handed to the display server, or after a fallback delay when no exposure comes (a window manager that keeps it
// unmapped, a session that starts it minimized). The step runs exactly once, from the event loop.
class FirstFrame : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds fallbackDelay{1000};

    // `window` is shown or about to be.
    static void then(QWidget* window, std::function<void()> next,
                     OneShotScheduler& scheduler = OneShotScheduler::system());

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FirstFrame(QWidget* window, std::function<void()> next, OneShotScheduler& scheduler);
    void finish();

    QPointer<QWidget> m_window;
    std::function<void()> m_next;
    OneShotScheduler& m_scheduler;
    OneShotScheduler::Handle m_fallback = 0;
    bool m_done = false;
};
