/*
 * Follows the host widget on screen by filtering events on its ancestors, and hands its rectangle
 * to a callback when one of them moves, resizes or changes parent. A change of parent goes through
 * movedToWindow(), which renews the filters before it reports. Both tweens share one timer, start
 * time and frame list, so starting one replaces the other. stepTween() reads the clock, blends two
 * neighbouring frames and sets the result on the child buddy view, which ends at its rest pose.
 */
#include "chat/DarorDockHostView.h"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>

#include "pet/DarorView.h"

const QList<DarorDockHostView::TweenFrame>& DarorDockHostView::hopFrames()
{
    // Each frame is time, vertical squash and lift. Times rise from 0 to 1 as fractions of the
    // duration, and the last frame is the rest pose (1, 0), so the end of the tween makes no jump.
    static const QList<TweenFrame> frames = {{0, 1, 0}, {0.3, 1.04, 10}, {0.62, 1, 0}, {0.78, 0.94, 0}, {1, 1, 0}};
    return frames;
}

const QList<DarorDockHostView::TweenFrame>& DarorDockHostView::landingBounceFrames()
{
    static const QList<TweenFrame> frames = {{0, 1, 0}, {0.18, 0.9, 0}, {0.45, 1.05, 6}, {0.72, 0.97, 0}, {1, 1, 0}};
    return frames;
}

DarorDockHostView::DarorDockHostView(QWidget* parent, const MonotonicClock& clock) : QWidget(parent), m_clock(clock)
{
    m_tweenTimer.setTimerType(Qt::PreciseTimer);
    m_tweenTimer.setInterval(tweenIntervalMs);
    connect(&m_tweenTimer, &QTimer::timeout, this, &DarorDockHostView::stepTween);
    rewireObservers();
}

DarorDockHostView::~DarorDockHostView()
{
    m_tweenTimer.stop();
    for (const QPointer<QWidget>& watched : std::as_const(m_observed)) {
        if (watched)
            watched->removeEventFilter(this);
    }
}

void DarorDockHostView::attachDaror(DarorView* buddy)
{
    if (!buddy || buddy->parentWidget() == this)
        return;
    buddy->setDockScale(dockedScale);
    buddy->setMemeStage(QRectF(0, 4, width, 128));
    buddy->setParent(this);
    // Placed once: the host never lays the buddy out again.
    buddy->setGeometry(rect());
    // Needed because setParent() hides a widget, even one that was visible before.
    buddy->show();
}

QRect DarorDockHostView::screenRect() const
{
    if (!hasWindow())
        return {};
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

void DarorDockHostView::reportScreenRect()
{
    if (onScreenRectChange)
        onScreenRectChange(screenRect());
}

void DarorDockHostView::rewireObservers()
{
    for (const QPointer<QWidget>& watched : std::as_const(m_observed)) {
        if (watched)
            watched->removeEventFilter(this);
    }
    // The old chain is dropped first, so an ancestor the host has left no longer triggers reports.
    m_observed.clear();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_observed << ancestor;
    }
    m_handleWatch.watch(hasWindow() ? window() : nullptr);
}

void DarorDockHostView::movedToWindow()
{
    rewireObservers();
    // onDetach runs before the report, which then carries an empty rectangle because the host has
    // no window.
    if (!hasWindow() && onDetach)
        onDetach();
    reportScreenRect();
}

bool DarorDockHostView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
        movedToWindow();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        reportScreenRect();
        break;
    default:
        break;
    }
    return handled;
}

bool DarorDockHostView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        reportScreenRect();
        break;
    case QEvent::ParentChange:
        // An ancestor changed hands: the host may now be in another window.
        movedToWindow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void DarorDockHostView::mousePressEvent(QMouseEvent* event)
{
    // Taken so the release comes here too; the buddy inside lets presses through.
    event->accept();
}

void DarorDockHostView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (onPet)
        onPet();
}

void DarorDockHostView::playHop()
{
    play(hopDuration, hopFrames());
}

void DarorDockHostView::playLandingBounce()
{
    play(landingBounceDuration, landingBounceFrames());
}

void DarorDockHostView::play(double duration, const QList<TweenFrame>& frames)
{
    m_tweenTimer.stop();
    m_tweenFrames = frames;
    m_tweenDuration = duration;
    // Progress is measured from this clock reading, not by counting timer ticks, so late ticks
    // skip ahead instead of stretching the tween.
    m_tweenStart = m_clock.now();
    m_tweenTimer.start();
}

DarorView* DarorDockHostView::buddy() const
{
    for (QObject* child : children()) {
        // The first child widget decides: if it is not a DarorView the result is null, and later
        // children are not looked at.
        if (child->isWidgetType())
            return qobject_cast<DarorView*>(child);
    }
    return nullptr;
}

void DarorDockHostView::stepTween()
{
    DarorView* view = buddy();
    if (!view) {
        stopTween();
        return;
    }
    // A tween of no length is over at its first step.
    const double p = m_tweenDuration > 0 ? (m_clock.now() - m_tweenStart) / m_tweenDuration : 1.0;
    if (p < 1 && !m_tweenFrames.isEmpty()) {
        // Finds the first frame at or after p and blends from the one before it. Example: 0.048 s
        // into the 0.32 s hop, p is 0.15, between frames 0 and 0.3, so u is 0.5.
        qsizetype j = 1;
        while (j < m_tweenFrames.size() && m_tweenFrames[j].t < p)
            ++j;
        const TweenFrame& a = j < m_tweenFrames.size() ? m_tweenFrames[j - 1] : m_tweenFrames.constLast();
        const TweenFrame& b = j < m_tweenFrames.size() ? m_tweenFrames[j] : m_tweenFrames.constLast();
        const double u = std::clamp((p - a.t) / std::max(b.t - a.t, 0.0001), 0.0, 1.0);
        // Smoothstep: the speed is zero at both ends of a segment. With u at 0.5, s is 0.5 too,
        // which gives the hop a squash of 1.02 and a lift of 5.
        const double s = u * u * (3 - 2 * u);
        view->setDockSquashY(a.squashY + (b.squashY - a.squashY) * s);
        view->setDockLift(a.lift + (b.lift - a.lift) * s);
        return;
    }
    view->setDockSquashY(1);
    view->setDockLift(0);
    stopTween();
}

void DarorDockHostView::stopTween()
{
    m_tweenTimer.stop();
    if (DarorView* view = buddy()) {
        view->setDockSquashY(1);
        view->setDockLift(0);
    }
}
