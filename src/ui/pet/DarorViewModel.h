#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <functional>
#include <optional>

#include "models/DarorState.h"
#include "models/MascotSprite.h"
#include "pet/DarorFramePacing.h"
#include "util/MonotonicClock.h"

// A pose of the buddy; y grows upwards. It scales and moves the sprite but never turns it: turned by a fraction of a
// cell, the crisp cells of a pixel sprite land in stair-stepped pieces.
struct DarorPose
{
    double sx = 1;
    double sy = 1;
    double xOff = 0;
    double yOff = 0;

    friend bool operator==(const DarorPose&, const DarorPose&) = default;
};

enum class EyeStyle
{
    normal,
    closed,
    wide,
    happy
};

struct DarorHeart
{
    double x = 0;
    double born = 0;
};

// Everything one frame needs besides the sprite itself.
struct DarorFrame
{
    DarorPose pose;
    EyeStyle eyeStyle = EyeStyle::normal;
    MascotGait gait = MascotGait::idle;
    bool showGlasses = false;
    bool showLaptop = false;
    int pawFrame = 0;
    bool showBadge = false;
    bool showLetters = false;
};

// The buddy's state and timing without any drawing: every operation reads the injected monotonic clock once.
class DarorViewModel
{
public:
    static constexpr double memeDisplayDuration = 4.5;
    static constexpr double stateBlendDuration = 0.28;

    explicit DarorViewModel(const MonotonicClock& clock = MonotonicClock::system());

    double now() const { return m_clock.now(); }

    const DarorState& state() const { return m_state; }
    void setState(const DarorState& state);

    const MascotSprite& sprite() const { return m_sprite; }
    // True when the sprite's id changed, so its rendered bitmaps are stale.
    bool setSprite(const MascotSprite& sprite);

    // Frames and their durations in seconds (same, non-zero count); a meme already on show is replaced.
    void showMeme(const QList<QImage>& frames, const QList<double>& durations, double duration);
    bool isShowingMeme() const { return m_meme.has_value(); }
    void dismissMeme() { m_meme.reset(); }
    // The meme frame to show a seconds after it appeared; looping.
    QImage memeFrame(double a) const;
    double memeStartedAt() const { return m_memeStartedAt; }
    double memeDuration() const { return m_memeDuration; }
    std::optional<QRectF> memeStage() const { return m_memeStage; }
    void setMemeStage(std::optional<QRectF> stage) { m_memeStage = stage; }

    void pet();
    void beginDragging();
    void endDragging();
    void windowMoved(double dx, double dy);

    QPoint look() const { return m_look; }
    // point in the widget's coordinates (y down) of a view of that size.
    void lookAt(QPointF point, QSizeF size);
    void clearLook() { m_look = QPoint(0, 0); }

    double sleepDelay() const { return m_sleepDelay; }
    void setSleepDelay(double seconds) { m_sleepDelay = seconds; }
    std::function<void(double)> onSleepAmountChange;

    double dockSquashY() const { return m_dockSquashY; }
    void setDockSquashY(double v) { m_dockSquashY = v; }
    double dockLift() const { return m_dockLift; }
    void setDockLift(double v) { m_dockLift = v; }
    double dockScale() const { return m_dockScale; }
    void setDockScale(double v) { m_dockScale = v; }

    // One frame-timer step: expiries, eased values and dock motion.
    void tick();
    // A frame at t was skipped because its tick would have changed nothing: the next tick eases from there.
    void skippedTickAt(double t) { m_lastTickAt = std::max(m_lastTickAt, t); }

    static DarorPose statePose(const DarorState& state, double u, double e, double t);
    DarorPose displayedStatePose(double now) const;
    DarorFrame frame(double now) const;
    DarorFramePacing::Input pacingInput(double now, bool occluded) const;
    double pacingInterval(bool occluded) const { return DarorFramePacing::interval(pacingInput(now(), occluded)); }
    // Until when ticks from t on would change nothing but eased values too small to show (t itself when they would,
    // infinity when nothing is due): the time the sleep target flips, for a buddy whose sleep has settled.
    double stillUntil(double t) const;

    double startTime() const { return m_startTime; }
    double stateStart() const { return m_stateStart; }
    double lastActivityAt() const { return m_lastActivityAt; }
    bool isDragging() const { return m_isDragging; }
    double movementEnergy() const { return m_movementEnergy; }
    double sleepAmount() const { return m_sleepAmount; }
    double matrixEnergy() const { return m_matrixEnergy; }
    double petUntil() const { return m_petUntil; }
    const QList<DarorHeart>& hearts() const { return m_hearts; }

private:
    struct Meme
    {
        QList<QImage> frames;
        QList<double> durations;
        double totalDuration = 0.001;
    };

    const MonotonicClock& m_clock;
    DarorState m_state;
    MascotSprite m_sprite = MascotSprite::tobbin();
    double m_startTime;
    double m_stateStart;
    double m_stateTransitionStart;
    DarorPose m_stateTransitionFrom;
    double m_lastTickAt;
    double m_dockMotionUntil = 0;
    double m_lastDockScale = 1;
    double m_lastDockSquashY = 1;
    double m_lastDockLift = 0;
    double m_petUntil = 0;
    QPoint m_look;
    QList<DarorHeart> m_hearts;
    bool m_isDragging = false;
    double m_dragStartedAt = 0;
    double m_movementEnergy = 0;
    double m_movementUntil = 0;
    double m_sleepDelay = 300;
    double m_lastActivityAt;
    double m_sleepAmount = 0;
    double m_lastReportedSleep = 0;
    double m_dockSquashY = 1;
    double m_dockLift = 0;
    double m_dockScale = 1;
    double m_matrixEnergy = 0;
    std::optional<Meme> m_meme;
    double m_memeStartedAt = 0;
    double m_memeDuration = 0;
    std::optional<QRectF> m_memeStage;
};
