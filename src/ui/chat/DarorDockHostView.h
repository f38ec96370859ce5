#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "blocks/NativeWindowWatch.h"
#include "util/MonotonicClock.h"

class DarorView;

// The docked buddy's place at the bottom-left of the chat panel. Tells its owner where it sits on screen, takes the
// buddy view in, turns a click on it into petting and plays the hop and landing tweens on the buddy's squash and
// lift. Geometry is in Qt's global coordinates.
class DarorDockHostView : public QWidget
{
    Q_OBJECT

public:
    struct TweenFrame
    {
        double t = 0;
        double squashY = 1;
        double lift = 0;
    };

    static constexpr int width = 136;
    static constexpr int height = 132;
    static constexpr double dockedScale = 0.75;
    static constexpr double hopDuration = 0.32;
    static constexpr double landingBounceDuration = 0.45;
    static constexpr int tweenIntervalMs = 17; // 1/60 s, rounded to the timer's whole milliseconds
    static const QList<TweenFrame>& hopFrames();
    static const QList<TweenFrame>& landingBounceFrames();

    explicit DarorDockHostView(QWidget* parent = nullptr, const MonotonicClock& clock = MonotonicClock::system());
    ~DarorDockHostView() override;

    std::function<void()> onPet;
    std::function<void(const QRect&)> onScreenRectChange;
    std::function<void()> onDetach;

    void attachDaror(DarorView* buddy);
    // The host's area on screen; empty while it is in no window.
    QRect screenRect() const;
    bool hasWindow() const { return !isWindow(); }

    void playHop();
    void playLandingBounce();

    // One step of the running tween; the tween timer calls it every 1/60 s.
    void stepTween();
    bool isTweenRunning() const { return m_tweenTimer.isActive(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void play(double duration, const QList<TweenFrame>& frames);
    void stopTween();
    DarorView* buddy() const;
    void reportScreenRect();
    void rewireObservers();
    void movedToWindow();

    const MonotonicClock& m_clock;
    // Every ancestor up to the window: a move or resize of any of them moves the host on screen.
    QList<QPointer<QWidget>> m_observed;
    // The native window too, each one the window is given: the window system's own moves of it reach only its
    // handle.
    NativeWindowWatch m_handleWatch{this};
    QTimer m_tweenTimer;
    double m_tweenStart = 0;
    double m_tweenDuration = 0;
    QList<TweenFrame> m_tweenFrames;
};
