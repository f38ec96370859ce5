/*
 * Animates the buddy from clock times: input calls stamp start times and deadlines, tick()
 * advances the eased amounts and drops what has expired, and frame() turns both into a pose and
 * face for a given time. frame(), pacingInput() and stillUntil() are const, so skipping or
 * repeating a draw leaves the animation as it was, while movement, sleep and matrix energy keep
 * their values until tick() runs. Times are in seconds on one monotonic clock; the t passed in
 * must come from that same clock.
 */
#include "pet/DarorViewModel.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

// Linear blend: s = 0 gives from, s = 1 gives to. Nothing clamps s, so callers keep it within 0 to
// 1.
double mix(double from, double to, double s)
{
    return from + (to - from) * s;
}

DarorPose mix(const DarorPose& from, const DarorPose& to, double s)
{
    return {mix(from.sx, to.sx, s), mix(from.sy, to.sy, s), mix(from.xOff, to.xOff, s), mix(from.yOff, to.yOff, s)};
}

// Frame-rate independent exponential easing counted in 60 Hz frames; a long gap counts as 0.25 s at most.
double ease(double value, bool towardsOne, double delta, double rUp, double rDown)
{
    const double frames = delta < 0 ? 0 : 60.0 * std::min(delta, 0.25);
    const double target = towardsOne ? 1.0 : 0.0;
    const double r = towardsOne ? rUp : rDown;
    // r is the share of the distance left after one 60 Hz frame. With r = 0.72, one frame takes 0
    // to 0.28 and two take it to 1 - 0.72 * 0.72 = 0.4816, the same as a single step of twice the
    // length.
    return value + (target - value) * (1.0 - std::pow(r, frames));
}

} // namespace

// The later times copy m_startTime instead of reading the clock again, which relies on m_clock and
// m_startTime being declared before them in the class. The clock is held by reference and must
// outlive this object.
DarorViewModel::DarorViewModel(const MonotonicClock& clock)
    : m_clock(clock), m_startTime(clock.now()), m_stateStart(m_startTime), m_stateTransitionStart(m_startTime),
      m_lastTickAt(m_startTime), m_lastActivityAt(m_startTime)
{
}

void DarorViewModel::setState(const DarorState& state)
{
    const double t = now();
    // Taken before m_state and the start times change, since it is computed from them. A change in
    // the middle of a blend thus starts from the pose on screen and does not jump.
    m_stateTransitionFrom = displayedStatePose(t);
    m_state = state;
    m_stateStart = t;
    m_stateTransitionStart = t;
    // Going idle is not activity, so when done runs out in tick() the sleep countdown still counts
    // from the last real activity.
    if (!state.is(DarorState::Kind::idle))
        m_lastActivityAt = t;
}

// Only the id is compared: a sprite with the same id and other content is stored, yet reported as
// unchanged.
bool DarorViewModel::setSprite(const MascotSprite& sprite)
{
    const bool changed = sprite.id != m_sprite.id;
    m_sprite = sprite;
    return changed;
}

void DarorViewModel::showMeme(const QList<QImage>& frames, const QList<double>& durations, double duration)
{
    if (frames.isEmpty() || frames.size() != durations.size())
        return;
    const double t = now();
    m_lastActivityAt = t;
    Meme meme{frames, durations, 0};
    for (double d : durations)
        meme.totalDuration += d;
    // Keeps the divisor of fmod in memeFrame() above zero, even when the durations add up to 0.
    meme.totalDuration = std::max(meme.totalDuration, 0.001);
    m_meme = std::move(meme);
    m_memeStartedAt = t;
    m_memeDuration = std::max(duration, 1.5);
}

QImage DarorViewModel::memeFrame(double a) const
{
    if (!m_meme)
        return QImage();
    const Meme& meme = *m_meme;
    if (meme.frames.size() == 1)
        return meme.frames.first();
    // With durations 0.1 and 0.2, a = 0.45 wraps to 0.15; the running sum passes it at 0.3, so the
    // second frame is shown.
    const double at = std::fmod(std::max(a, 0.0), meme.totalDuration);
    double sum = 0;
    for (qsizetype i = 0; i < meme.frames.size(); ++i) {
        sum += meme.durations.at(i);
        if (sum > at)
            return meme.frames.at(i);
    }
    // Reached when no running sum exceeds the wrapped time, as when the durations are all 0.
    return meme.frames.last();
}

void DarorViewModel::pet()
{
    const double t = now();
    m_lastActivityAt = t;
    m_petUntil = t + 2.0;
    const double offsets[3][2] = {{-16, 0}, {4, 0.12}, {18, 0.24}};
    // Each heart gets a jitter from -4 up to 4 around its offset, so the first lands between -20
    // and -12. The second and third are born 0.12 and 0.24 s in the future, so t - born is
    // negative for them at first.
    for (const auto& o : offsets)
        m_hearts.append({o[0] + QRandomGenerator::global()->bounded(8.0) - 4.0, t + o[1]});
}

void DarorViewModel::beginDragging()
{
    const double t = now();
    m_lastActivityAt = t;
    m_isDragging = true;
    // Also the zero point of the walk cycle and its bounce in frame().
    m_dragStartedAt = t;
    // Lifts the energy well over the 0.03 that frame() asks for, so the walk shows at once instead
    // of easing in from 0.
    m_movementEnergy = std::max(m_movementEnergy, 0.75);
    m_movementUntil = t + 0.22;
}

void DarorViewModel::endDragging()
{
    m_isDragging = false;
    // Replaces the deadline even when windowMoved() had set a later one, so walking fades out soon
    // after the release. From 1 the energy needs about 10 frames at 0.70 to fall below 0.03.
    m_movementUntil = now() + 0.06;
}

void DarorViewModel::windowMoved(double dx, double dy)
{
    const double t = now();
    m_lastActivityAt = t;
    // A smaller move still counts as activity and delays sleep, but does not make the buddy walk.
    if (std::hypot(dx, dy) > 0.05)
        m_movementUntil = t + 0.2;
}

void DarorViewModel::lookAt(QPointF point, QSizeF size)
{
    const double midX = size.width() / 2;
    const double midY = size.height() / 2;
    // A dead zone of 8 on both sides of the centre: in a view 100 wide, x from 42 to 58 gives 0.
    m_look.setX(point.x() < midX - 8 ? -1 : point.x() > midX + 8 ? 1 : 0);
    // The widget's y grows downwards; look.y is +1 for a pointer above the centre.
    m_look.setY(point.y() < midY - 8 ? 1 : point.y() > midY + 8 ? -1 : 0);
}

void DarorViewModel::tick()
{
    const double t = now();
    const double previous = m_lastTickAt;
    m_lastTickAt = t;
    const double delta = t - previous;

    // Comes before the easing below, so the sleep and working targets already see the idle state.
    if (m_state.is(DarorState::Kind::done) && t - m_stateStart > 3.0)
        setState(DarorState::idle());

    m_hearts.erase(
        std::remove_if(m_hearts.begin(), m_hearts.end(), [t](const DarorHeart& h) { return t - h.born > 1.4; }),
        m_hearts.end());

    if (m_meme && t - m_memeStartedAt > m_memeDuration)
        m_meme.reset();

    m_movementEnergy = ease(m_movementEnergy, m_isDragging || t < m_movementUntil, delta, 0.72, 0.70);
    const bool sleepy = m_state.is(DarorState::Kind::idle) && !m_isDragging && t - m_lastActivityAt >= m_sleepDelay;
    m_sleepAmount = ease(m_sleepAmount, sleepy, delta, 0.955, 0.8);
    // The exact comparison reports every change, however small, and stays quiet once easing no
    // longer alters the value. The callback runs in the middle of the tick, before the matrix
    // energy and dock values are updated.
    if (m_sleepAmount != m_lastReportedSleep) {
        m_lastReportedSleep = m_sleepAmount;
        if (onSleepAmountChange)
            onSleepAmountChange(m_sleepAmount);
    }

    m_matrixEnergy = ease(m_matrixEnergy, m_state.is(DarorState::Kind::working), delta, 0.95, 0.9);

    // Dock values are set from outside without a time stamp, so motion is detected by comparing
    // with the previous tick. Each change keeps pacingInput() in transition for another 0.15 s.
    if (m_dockScale != m_lastDockScale || m_dockSquashY != m_lastDockSquashY || m_dockLift != m_lastDockLift) {
        m_dockMotionUntil = t + 0.15;
        m_lastDockScale = m_dockScale;
        m_lastDockSquashY = m_dockSquashY;
        m_lastDockLift = m_dockLift;
    }
}

double DarorViewModel::stillUntil(double t) const
{
    if (!m_state.is(DarorState::Kind::idle) || m_isDragging || m_meme || !m_hearts.isEmpty() || t < m_petUntil ||
        t < m_movementUntil || m_movementEnergy > 0.03)
        return t;
    // A sleep amount that even the longest step leaves as it is has settled (it reaches its target or the nearest
    // double to it); while it moves, every tick reports it.
    const bool sleepy = t - m_lastActivityAt >= m_sleepDelay;
    if (ease(m_sleepAmount, sleepy, 0.25, 0.955, 0.8) != m_sleepAmount)
        return t;
    // With the last activity at 100 and a delay of 300, an awake buddy is still until 400. Once
    // asleep, no deadline is left that would end the stillness.
    return sleepy ? std::numeric_limits<double>::infinity() : m_lastActivityAt + m_sleepDelay;
}

// u runs from the model's start, e from the entry into the state, and t is the raw clock time.
DarorPose DarorViewModel::statePose(const DarorState& state, double u, double e, double t)
{
    switch (state.kind) {
    case DarorState::Kind::notify: {
        const double w = std::sin(8 * e);
        return {1 - 0.05 * std::abs(w), 1 + 0.06 * std::abs(w), 4 * w, 3 * std::abs(w)};
    }
    case DarorState::Kind::done: {
        const double decay = std::exp(-1.2 * e);
        // k starts at -1, giving sx 1.09 and sy 0.88, a crouch on the ground. It turns positive as
        // the hop rises, stretching the buddy, and both fade with decay.
        const double k = decay * (2 * std::abs(std::sin(9 * e)) - 1);
        return {1 - 0.09 * k, 1 + 0.12 * k, 0, 14 * decay * std::abs(std::sin(9 * e))};
    }
    case DarorState::Kind::idle:
        return {1 - 0.012 * std::sin(1.45 * u), 1 + 0.016 * std::sin(1.45 * u), 0, 0.8 * std::sin(1.25 * u)};
    case DarorState::Kind::working:
        return {1, 1, 0, std::abs(std::sin(9 * pi * t))};
    case DarorState::Kind::surprised:
        return {0.96, 1.05, 0, 0};
    }
    return {};
}

DarorPose DarorViewModel::displayedStatePose(double t) const
{
    const double g = std::clamp((t - m_stateTransitionStart) / stateBlendDuration, 0.0, 1.0);
    // Smoothstep, flat at both ends: 0.07 s into the 0.28 s blend, g = 0.25 and s = 0.15625. The
    // target pose keeps animating while it is blended in.
    const double s = g * g * (3 - 2 * g);
    return mix(m_stateTransitionFrom, statePose(m_state, t - m_startTime, t - m_stateStart, t), s);
}

// Builds the frame in layers whose order matters: state, sleep, movement, petting, dock, blink.
// Later layers override the eyes and gait or add to the pose left by earlier ones.
DarorFrame DarorViewModel::frame(double t) const
{
    const double u = t - m_startTime;
    DarorFrame f;
    switch (m_state.kind) {
    case DarorState::Kind::notify:
    case DarorState::Kind::surprised:
        f.eyeStyle = EyeStyle::wide;
        f.showBadge = true;
        break;
    case DarorState::Kind::done:
        f.eyeStyle = EyeStyle::happy;
        break;
    case DarorState::Kind::working: {
        const auto step = static_cast<long long>(std::floor(9 * u));
        f.gait = step % 2 != 0 ? MascotGait::walkB : MascotGait::walkA;
        f.showGlasses = true;
        f.showLaptop = true;
        // The remainder of a negative step is negative in C++; adding 2 first keeps the paw index
        // at 0 or 1.
        f.pawFrame = int(((step % 2) + 2) % 2);
        break;
    }
    case DarorState::Kind::idle:
        f.eyeStyle = m_sleepAmount > 0.55 ? EyeStyle::closed : EyeStyle::normal;
        f.showLetters = m_sleepAmount > 0.02;
        break;
    }

    DarorPose& p = f.pose;
    p = displayedStatePose(t);

    if (m_state.is(DarorState::Kind::idle)) {
        // Fades the idle sway into a slower, deeper breathing; at d = 1 nothing of the idle pose
        // remains.
        const double d = std::clamp(m_sleepAmount, 0.0, 1.0);
        p.xOff = mix(p.xOff, 0, d);
        p.sx = mix(p.sx, 1 - 0.016 * std::sin(1.45 * u), d);
        p.sy = mix(p.sy, 1 + 0.022 * std::sin(1.45 * u), d);
        p.yOff = mix(p.yOff, 1.4 * std::sin(0.72 * u) - 1, d);
    }

    if (m_movementEnergy > 0.03) {
        const double w = t - m_dragStartedAt;
        static constexpr MascotGait cycle[4] = {MascotGait::walkA, MascotGait::walkB, MascotGait::walkC,
                                                MascotGait::walkB};
        const auto step = static_cast<long long>(std::floor(5.6 * w));
        f.gait = cycle[((step % 4) + 4) % 4];
        const double b = m_movementEnergy * std::abs(std::sin(2.4 * pi * w));
        p.sx -= 0.03 * b;
        p.sy += 0.05 * b;
        p.yOff += 8 * b;
        f.showLetters = false;
        // Opens the eyes of a sleeping buddy that is being moved; other states keep their own
        // expression.
        if (m_state.is(DarorState::Kind::idle))
            f.eyeStyle = EyeStyle::normal;
    }

    if (t < m_petUntil) {
        f.eyeStyle = EyeStyle::happy;
        p.yOff += 3 * std::abs(std::sin(10 * t));
    }

    if (m_dockSquashY != 1 || m_dockLift != 0) {
        // Widens as it flattens: a squash of 0.5 multiplies sy by 0.5 and sx by 1.3.
        p.sx *= 1 + 0.6 * (1 - m_dockSquashY);
        p.sy *= m_dockSquashY;
        p.yOff += m_dockLift;
    }

    // Blinks for the first 0.12 s of every 3.7 s. It comes last so that only eyes still normal
    // after all layers blink, leaving happy and wide ones alone.
    if (f.eyeStyle == EyeStyle::normal && std::fmod(u, 3.7) < 0.12)
        f.eyeStyle = EyeStyle::closed;
    return f;
}

DarorFramePacing::Input DarorViewModel::pacingInput(double t, bool occluded) const
{
    DarorFramePacing::Input in;
    in.isOccluded = occluded;
    in.isDragging = m_isDragging;
    // The same 0.03 threshold as in frame(), so the pacing counts as moving for as long as the
    // walk is drawn.
    in.isMoving = t < m_movementUntil || m_movementEnergy > 0.03;
    in.isPetting = t < m_petUntil;
    in.hasMeme = m_meme.has_value();
    in.hasHearts = !m_hearts.isEmpty();
    in.isTransitioning =
        t - m_stateTransitionStart < stateBlendDuration || t < m_dockMotionUntil || m_matrixEnergy > 0.02;
    in.isActiveState = !m_state.is(DarorState::Kind::idle);
    in.sleepAmount = m_sleepAmount;
    return in;
}
