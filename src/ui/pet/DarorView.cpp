#include "pet/DarorView.h"

#include <QEvent>
#include <QHashFunctions>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "pet/RegionPaint.h"

DarorView::DarorView(QWidget* parent, const MonotonicClock& clock)
    : QWidget(parent), m_model(clock), m_frameTime(m_model.now())
{
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    // The timer is owned by the view, so it never outlives it.
    connect(&m_frameTimer, &QTimer::timeout, this, &DarorView::tick);
    m_frameIntervalMs = qRound(1000 * DarorFramePacing::full);
    m_frameTimer.start(m_frameIntervalMs);
    watchWindow();
}

DarorView::~DarorView()
{
    m_frameTimer.stop();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

void DarorView::setState(const DarorState& state)
{
    m_model.setState(state);
    if (!state.is(DarorState::Kind::idle))
        applyPacing();
    else
        wake();
}

void DarorView::setSprite(const MascotSprite& sprite)
{
    if (m_model.setSprite(sprite)) {
        m_renderer.clearBitmapCache();
        m_silhouetteKnown = false;
    }
    wake();
}

void DarorView::showMeme(const QList<QImage>& frames, const QList<double>& durations, double duration)
{
    m_model.showMeme(frames, durations, duration);
    applyPacing();
}

void DarorView::dismissMeme()
{
    m_model.dismissMeme();
    wake();
}

void DarorView::pet()
{
    m_model.pet();
    applyPacing();
}

void DarorView::beginDragging()
{
    m_model.beginDragging();
    applyPacing();
}

void DarorView::endDragging()
{
    m_model.endDragging();
    wake();
}

void DarorView::windowMoved(double dx, double dy)
{
    m_model.windowMoved(dx, dy);
    wake();
}

void DarorView::setSleepDelay(double seconds)
{
    m_model.setSleepDelay(seconds);
    wake();
}

// The dock tweens write these on every step of their own animation; the next tick notices them.
void DarorView::setDockSquashY(double v)
{
    if (v == m_model.dockSquashY())
        return;
    m_model.setDockSquashY(v);
    wake();
}

void DarorView::setDockLift(double v)
{
    if (v == m_model.dockLift())
        return;
    m_model.setDockLift(v);
    wake();
}

void DarorView::setDockScale(double v)
{
    if (v == m_model.dockScale())
        return;
    m_model.setDockScale(v);
    wake();
}

void DarorView::setLookStepsPerPoint(int steps)
{
    steps = std::max(1, steps);
    if (steps == m_lookSteps)
        return;
    m_lookSteps = steps;
    wake();
}

void DarorView::setTranslucent(bool translucent)
{
    if (translucent == m_renderer.isTranslucent())
        return;
    m_renderer.setTranslucent(translucent);
    repaintWhole();
}

void DarorView::setMemeStage(std::optional<QRectF> stage)
{
    if (stage == m_model.memeStage())
        return;
    m_model.setMemeStage(stage);
    wake();
}

void DarorView::tick()
{
    m_model.tick();
    m_frameTime = m_model.now();
    if (isOccluded()) {
        keepPacing();
        return;
    }
    const double now = m_frameTime;
    const Look look = lookOf(now);
    const DarorFrame frame = frameToDraw(now, look);
    // Sleep letters move over a small part of the view; rain, hearts and memes may cover all of it.
    QRegion beyond;
    if (isAnimatingBeyondTheSprite(now)) {
        beyond = isAnimatingAcrossTheView() ? QRegion(rect()) : m_renderer.lettersArea(m_model, frame, size(), now);
        if (beyond.isEmpty())
            beyond = QRegion(rect());
    }
    // The same look is drawn anew from another pose once the remembered frames have been let go.
    const bool spriteChanged = m_lastLook != look || m_lastPose != frame.pose;
    if (spriteChanged || !beyond.isEmpty() || !m_lastBeyond.isEmpty()) {
        // A still buddy that only breathes needs just the pixels its sprite covered and covers now, and what was drawn
        // beyond it then and now; its sprite not at all while its look stays, as the same look draws the same sprite.
        const bool spriteOnly =
            m_lastLook && m_lastLook->size == look.size && !m_lastLook->values[4] && !look.values[4];
        QRegion area(rect());
        if (spriteOnly) {
            area = m_lastBeyond + beyond;
            if (spriteChanged)
                area += QRegion(spriteArea(*m_lastLook)) + spriteArea(look);
        }
        m_lastLook = look;
        m_lastPose = frame.pose;
        m_lastBeyond = beyond;
        requestRepaint(area);
    }
    // The shape is snapped coarser than a repaint, but may still cross a grid line between two equal-looking frames.
    Q_EMIT silhouetteChanged();
    keepPacing();
}

QRect DarorView::spriteArea(const Look& look) const
{
    const double step = 1.0 / look.steps;
    // Each value is off by up to half a step from the frame drawn for the look.
    const double cx = width() / 2.0 + look.values[0] * step;
    const double cy = height() - (height() / 2.0 + look.values[1] * step + 2);
    const double halfWidth = look.values[2] * step + 2 + step;
    const double halfHeight = look.values[3] * step + 2 + step;
    return QRectF(cx - halfWidth, cy - halfHeight, 2 * halfWidth, 2 * halfHeight).toAlignedRect() & rect();
}

bool DarorView::isOccluded() const
{
    const QWidget* top = window();
    const QWindow* handle = top ? top->windowHandle() : nullptr;
    return handle && !handle->isExposed();
}

void DarorView::applyPacing()
{
    catchUpSkippedFrames();
    const double interval = m_model.pacingInterval(isOccluded());
    m_frameIntervalMs = std::max(1, int(std::lround(1000 * interval)));
    m_frameTimer.start(m_frameIntervalMs);
}

void DarorView::keepPacing()
{
    const bool occluded = isOccluded();
    const double interval = m_model.pacingInterval(occluded);
    m_frameIntervalMs = std::max(1, int(std::lround(1000 * interval)));
    // A still buddy sleeps through the frames that would draw what is already shown.
    m_lastTickAt = m_model.now();
    m_skipInterval = interval;
    m_skippedFrames = !occluded && interval == DarorFramePacing::idle ? stillFrames(m_lastTickAt, interval) : 0;
    const int ms = std::max(1, int(std::lround(1000 * interval * (1 + m_skippedFrames))));
    // Right after a tick the repeating timer already fires one interval later; restart it only for a new interval.
    if (!m_frameTimer.isActive() || m_frameTimer.interval() != ms)
        m_frameTimer.start(ms);
}

void DarorView::wake()
{
    // Only ever sooner: pointer moves come faster than frames and must not keep pushing the tick away.
    catchUpSkippedFrames();
    const int ms = std::max(1, int(std::lround(1000 * m_model.pacingInterval(isOccluded()))));
    if (!m_frameTimer.isActive() || m_frameTimer.remainingTime() > ms) {
        m_frameIntervalMs = ms;
        m_frameTimer.start(ms);
    }
}

void DarorView::catchUpSkippedFrames()
{
    if (m_skippedFrames <= 0)
        return;
    const double passed = std::floor((m_model.now() - m_lastTickAt) / m_skipInterval);
    const int frames = int(std::clamp(passed, 0.0, double(m_skippedFrames)));
    if (frames > 0)
        m_model.skippedTickAt(m_lastTickAt + frames * m_skipInterval);
}

int DarorView::stillFrames(double now, double interval) const
{
    if (isAnimatingBeyondTheSprite(now))
        return 0;
    // At most a second between ticks, the pace of a hidden buddy.
    const int most = int(std::lround(DarorFramePacing::occluded / interval)) - 1;
    const double until = m_model.stillUntil(now);
    const Look look = lookOf(now);
    const ShapeKey shape = shapeKeyOf(now);
    int frames = 0;
    while (frames < most) {
        const double t = now + (frames + 1) * interval;
        if (t + interval >= until || isAnimatingBeyondTheSprite(t) || lookOf(t) != look || shapeKeyOf(t) != shape)
            break;
        ++frames;
    }
    return frames;
}

void DarorView::requestRepaint(const QRegion& area)
{
    m_pictureStale = true;
    m_pictureStaleArea += area;
    ++m_repaintRequests;
    m_repaintedArea += area;
    update(area);
}

DarorView::Look DarorView::lookOf(double now) const
{
    const DarorFrame frame = m_model.frame(now);
    const DarorPose& p = frame.pose;
    const auto m = DarorRenderer::metrics(size());
    const double scale = m_model.dockScale();
    const int steps = m_lookSteps;
    const auto snapped = [steps](double v) { return int(std::lround(steps * v)); };
    Look look;
    look.key = DarorRenderer::bitmapKey(m_model, frame);
    look.values[0] = snapped(p.xOff);
    look.values[1] = snapped(p.yOff);
    look.values[2] = snapped(m.spriteWidth / 2.0 * p.sx * scale);
    look.values[3] = snapped(4.0 * m.p * p.sy * scale);
    look.values[4] = frame.showBadge ? 1 : 0;
    look.size = size();
    look.steps = steps;
    return look;
}

size_t qHash(const DarorView::Look& look, size_t seed)
{
    const BitmapKey& k = look.key;
    seed = qHashMulti(seed, k.sprite, int(k.gait), int(k.eyeStyle), k.dx, k.dy, k.showGlasses, k.showLaptop, k.pawFrame,
                      look.size.width(), look.size.height(), look.steps);
    return qHashRange(std::begin(look.values), std::end(look.values), seed);
}

std::optional<DarorView::Look> DarorView::stillLook() const
{
    const double now = m_frameTime;
    if (isAnimatingBeyondTheSprite(now))
        return std::nullopt;
    return lookOf(now);
}

bool DarorView::isAnimatingBeyondTheSprite(double now) const
{
    return isAnimatingAcrossTheView() || m_model.frame(now).showLetters;
}

bool DarorView::isAnimatingAcrossTheView() const
{
    return m_model.matrixEnergy() > 0.02 || m_model.isShowingMeme() || !m_model.hearts().isEmpty();
}

void DarorView::repaintWhole()
{
    m_pictureStale = true;
    m_pictureStaleArea = rect();
    m_lastLook.reset();
    m_lastPose.reset();
    m_repaintedArea = rect();
    update();
}

DarorView::CellGrid DarorView::cellGrid(const DarorFrame& frame) const
{
    const auto m = DarorRenderer::metrics(size());
    const double H = height();
    const double cx = width() / 2.0 + frame.pose.xOff;
    const double cy = H / 2 + frame.pose.yOff + 2;
    CellGrid grid;
    grid.cellW = m.p * frame.pose.sx * m_model.dockScale();
    grid.cellH = m.p * frame.pose.sy * m_model.dockScale();
    grid.left = cx - 8 * grid.cellW;
    grid.top = (H - cy) - 4 * grid.cellH;
    return grid;
}

// Mirrors the snapping in silhouette().
DarorView::ShapeKey DarorView::shapeKeyOf(double now) const
{
    const DarorFrame frame = m_model.frame(now);
    const CellGrid grid = cellGrid(frame);
    ShapeKey key;
    for (int col = 0; col <= 16; ++col) {
        const double x = (grid.left + col * grid.cellW) / 4;
        key.columns[2 * col] = int(std::floor(x));
        key.columns[2 * col + 1] = int(std::ceil(x));
    }
    for (int row = 0; row <= 8; ++row) {
        const double y = (grid.top + row * grid.cellH) / 4;
        key.rows[2 * row] = int(std::floor(y));
        key.rows[2 * row + 1] = int(std::ceil(y));
    }
    key.upperHalf = frame.showLetters || !m_model.hearts().isEmpty() || frame.showBadge;
    if (key.upperHalf)
        key.upperHalfBottom = int(std::ceil(height() - (height() / 2.0 + frame.pose.yOff + 2)));
    return key;
}

DarorView::SilhouetteKey DarorView::silhouetteKeyOf(double now) const
{
    SilhouetteKey key;
    key.size = size();
    key.whole = m_model.matrixEnergy() > 0.02 || m_model.isShowingMeme();
    if (!key.whole) {
        key.bitmap = DarorRenderer::bitmapKey(m_model, m_model.frame(now));
        key.shape = shapeKeyOf(now);
    }
    return key;
}

QRegion DarorView::silhouette() const
{
    const double now = m_frameTime;
    // Asked after every visible tick, and the same for every frame of a breath.
    const SilhouetteKey silhouetteKey = silhouetteKeyOf(now);
    if (m_silhouetteKnown && m_silhouetteKey == silhouetteKey)
        return m_silhouette;
    ++m_silhouettesMade;
    m_silhouetteKnown = true;
    m_silhouetteKey = silhouetteKey;
    const QRect all = rect();
    if (silhouetteKey.whole)
        return m_silhouette = all;
    const DarorFrame frame = m_model.frame(now);
    const double H = height();
    const double cy = H / 2 + frame.pose.yOff + 2;
    const CellGrid grid = cellGrid(frame);
    const double cellW = grid.cellW;
    const double cellH = grid.cellH;
    const BitmapKey key = DarorRenderer::bitmapKey(m_model, frame);
    const QImage& bitmap = m_renderer.spriteImage(m_model.sprite(), key);
    const int k = key.showGlasses ? 3 : 1;

    QRegion region;
    const double left = grid.left;
    const double top = grid.top;
    for (int row = 0; row < 8; ++row) {
        int start = -1;
        for (int col = 0; col <= 16; ++col) {
            bool opaque = false;
            if (col < 16)
                for (int y = row * k; y < row * k + k && !opaque; ++y)
                    for (int x = col * k; x < col * k + k && !opaque; ++x)
                        opaque = qAlpha(bitmap.pixel(x, y)) != 0;
            if (opaque && start < 0)
                start = col;
            if (!opaque && start >= 0) {
                // Snapped outwards to a 4-point grid, so breathing rarely changes the mask.
                const QRectF cells(left + start * cellW, top + row * cellH, (col - start) * cellW, cellH);
                const int x0 = int(std::floor(cells.left() / 4)) * 4;
                const int y0 = int(std::floor(cells.top() / 4)) * 4;
                const int x1 = int(std::ceil(cells.right() / 4)) * 4;
                const int y1 = int(std::ceil(cells.bottom() / 4)) * 4;
                region += QRect(x0, y0, x1 - x0, y1 - y0);
                start = -1;
            }
        }
    }
    // Letters, hearts and the badge start above the sprite's centre and overlap its transparent cells; the shape
    // also clips drawing, so the whole upper half stays in while they show.
    if (frame.showLetters || !m_model.hearts().isEmpty() || frame.showBadge)
        region += QRect(0, 0, width(), int(std::ceil(H - cy)) + 1);
    return m_silhouette = region & all;
}

const QImage& DarorView::picture()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_pictureStale || m_picture.size() != pixels || m_picture.devicePixelRatio() != ratio) {
        // One buffer for every frame; a new one only when the view's size changes.
        if (m_picture.size() != pixels || m_picture.devicePixelRatio() != ratio) {
            m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_picture.setDevicePixelRatio(ratio);
            m_pictureStaleArea = rect();
        }
        // Only what changed is drawn again, as only that is repainted: the rest of the picture is what the screen
        // shows already.
        const QRegion area = std::exchange(m_pictureStaleArea, QRegion());
        m_renderer.render(m_picture, m_model, frameToDraw(m_frameTime), size(), m_frameTime,
                          inDevicePixels(area, ratio));
        m_pictureStale = false;
    }
    return m_picture;
}

void DarorView::paintEvent(QPaintEvent* event)
{
    // Every paint of a frame copies one picture of it: drawn in parts, a scaled or turned sprite can land a pixel
    // apart, and a window shape found by drawing the view whole would not fit what the screen shows.
    QPainter painter(this);
    copyEachRect(painter, event->region(), picture());
}

DarorFrame DarorView::frameToDraw(double now) const
{
    return frameToDraw(now, lookOf(now));
}

DarorFrame DarorView::frameToDraw(double now, const Look& look) const
{
    DarorFrame frame = m_model.frame(now);
    if (isAnimatingAcrossTheView())
        return frame;
    const auto seen = m_stillFrames.constFind(look);
    if (seen != m_stillFrames.constEnd()) {
        // The letters rise from where the sprite is drawn.
        DarorFrame still = *seen;
        still.showLetters = frame.showLetters;
        return still;
    }
    if (m_stillFrames.size() >= stillFrameCacheSize)
        m_stillFrames.clear();
    m_stillFrames.insert(look, frame);
    return frame;
}

void DarorView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint before = m_model.look();
    m_model.lookAt(event->position(), size());
    if (m_model.look() != before)
        wake();
    // Presses belong to the container; only hover is the buddy's own.
    event->ignore();
}

void DarorView::leaveEvent(QEvent* event)
{
    const QPoint before = m_model.look();
    m_model.clearLook();
    if (m_model.look() != before)
        wake();
    QWidget::leaveEvent(event);
}

void DarorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    wake();
}

bool DarorView::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        // A new window draws what lies behind the view (the chat panel's dock does) until its owner says otherwise.
        if (window() != m_watchedWindow)
            setTranslucent(true);
        watchWindow();
    }
    return QWidget::event(event);
}

bool DarorView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Expose: {
        // Without a compositor every change of the window's input mask exposes it again; the platform repaints
        // what it exposed, so only a change between seen and unseen re-paces the buddy.
        const bool occluded = isOccluded();
        if (m_exposedAsOccluded == occluded)
            break;
        m_exposedAsOccluded = occluded;
        repaintWhole();
        applyPacing();
        break;
    }
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WinIdChange:
        m_exposedAsOccluded.reset();
        repaintWhole();
        applyPacing();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void DarorView::watchWindow()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window();
    if (m_watchedWindow && m_watchedWindow != this)
        m_watchedWindow->installEventFilter(this);
    m_handleWatch.watch(m_watchedWindow);
}
