#include "pet/PetWindowController.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QVarLengthArray>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "pet/DarorChromeButton.h"
#include "pet/DarorView.h"
#include "pet/DarorWindow.h"
#include "pet/MenuContainerView.h"
#include "pet/RegionPaint.h"
#include "platform/X11WindowHints.h"

namespace {

std::optional<QRect> availableArea(const QWidget* window)
{
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

// The pixels of `area` with any alpha at all, as a region in the image's coordinates: each run of such pixels on a
// line, and lines with the same runs joined into one band, as QRegion keeps its rectangles.
QRegion drawnPixels(const QImage& image, const QRect& area)
{
    QVarLengthArray<QRect, 256> rects;
    QVarLengthArray<std::pair<int, int>, 16> band;
    QVarLengthArray<std::pair<int, int>, 16> runs;
    int bandTop = area.top();
    const auto closeBand = [&](int bottom) {
        for (const auto& [left, right] : band)
            rects.append(QRect(left, bandTop, right - left, bottom - bandTop));
    };
    const int end = area.right() + 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        runs.clear();
        for (int x = area.left(); x < end;) {
            // Most of a frame is see-through: two pixels' alphas are looked at in one go.
            for (; x + 1 < end; x += 2)
                if (alphasOfTwo(line + x))
                    break;
            if (x == end)
                break;
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < end && qAlpha(line[x]) != 0)
                ++x;
            runs.append({start, x});
        }
        if (runs != band) {
            closeBand(y);
            band = runs;
            bandTop = y;
        }
    }
    closeBand(area.bottom() + 1);
    QRegion region;
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

} // namespace

PetWindowController::PetWindowController(const MonotonicClock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    m_schedule = [this](int ms, std::function<void()> action) -> std::function<void()> {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [timer, action = std::move(action)] {
            timer->deleteLater();
            action();
        });
        timer->start(ms);
        return [guard = QPointer<QTimer>(timer)] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
    };
}

PetWindowController::~PetWindowController()
{
    cancelPendingChatToggle();
    // Nothing may reach back into this object while the window takes its children down.
    if (DarorWindow* window = m_window.data()) {
        window->removeEventFilter(this);
        if (QWindow* handle = window->windowHandle())
            handle->removeEventFilter(this);
        if (m_daror)
            disconnect(m_daror, nullptr, this, nullptr);
        if (m_container)
            disconnect(m_container, nullptr, this, nullptr);
        m_window = nullptr;
        delete window;
    }
}

QRect PetWindowController::initialFrame(const QRect& visible)
{
    return QRect(visible.x() + visible.width() - baseWidth - edgeInset, visible.y() + edgeInset, baseWidth, baseHeight);
}

QRectF PetWindowController::sleepFrame(QPointF centre, double s, const std::optional<QRect>& visible)
{
    const double width = baseWidth + 70 * s;
    const double height = baseHeight + 140 * s;
    QRectF frame(centre.x() - width / 2, centre.y() - height / 2, width, height);
    if (visible) {
        const QRectF area(*visible);
        if (frame.top() < area.top())
            frame.moveTop(area.top());
        if (frame.bottom() > area.bottom())
            frame.moveBottom(area.bottom());
        if (frame.right() > area.right())
            frame.moveRight(area.right());
        if (frame.left() < area.left())
            frame.moveLeft(area.left());
    }
    return frame;
}

void PetWindowController::setupPetWindow()
{
    const std::optional<QRect> visible = availableArea(nullptr);
    // Without a screen the window waits in the top-left corner until one appears.
    const QRect frame = visible ? initialFrame(*visible) : QRect(edgeInset, edgeInset, baseWidth, baseHeight);

    m_window = new DarorWindow;
    placeWindow(frame, false);

    m_container = new MenuContainerView(m_window);
    m_container->setGeometry(0, 0, baseWidth, baseHeight);
    m_daror = new DarorView(m_container, m_clock);
    m_label = new DarorLabel(m_container);
    QFont font = m_label->font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    m_label->setFont(font);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->hide();
    setLabelOpacity(m_labelOpacity);
    for (DarorChromeButton* button : m_container->chromeButtons())
        button->raise();
    layoutPetContent();

    const QPointer<PetWindowController> self(this);
    m_daror->setOnSleepAmountChange([self](double s) {
        if (self)
            self->resizeForSleep(s);
    });
    m_container->onDragBegan = [self] {
        if (self && self->dragAllowed()) {
            self->m_daror->beginDragging();
            // From here on the user moves the buddy: a late report of an earlier own move is no longer told apart.
            self->m_placedOrigins.clear();
        }
        if (self && self->m_window)
            self->m_dragCentre = self->exactCentre();
    };
    m_container->onDragMoved = [self](QPointF delta) {
        if (!self || !self->m_window || !self->dragAllowed())
            return;
        // The buddy is drawn round the window's centre, which follows the pointer: the window's size changes under it
        // as a drag wakes the buddy.
        self->m_dragCentre += delta;
        const QSizeF size(self->windowFrame().size());
        const QRect frame = roundedFrame(QRectF(self->m_dragCentre - QPointF(size.width(), size.height()) / 2, size));
        self->m_sleepCentre = std::pair{frame, self->m_dragCentre};
        self->placeWindow(frame, true);
    };
    m_container->onDragEnded = [self] {
        if (!self || !self->dragAllowed())
            return;
        self->m_daror->endDragging();
        if (self->m_window)
            self->m_preDockFrame = self->windowFrame();
    };
    m_container->onClicked = [self](int count) {
        if (self)
            self->handleDarorClicked(count);
    };
    m_container->onMinimize = [self] {
        if (self && !self->m_darorMinimized)
            self->minimizeDaror();
    };
    m_container->onQuit = [self] {
        if (self)
            Q_EMIT self->quitRequested();
    };
    connect(m_daror, &DarorView::silhouetteChanged, this, &PetWindowController::updateInputMask);
    connect(m_container, &MenuContainerView::chromeHoverChanged, this, &PetWindowController::updateInputMask);
    m_window->installEventFilter(this);
    // Its native window, which alone learns when it is on screen again.
    if (QWindow* handle = m_window->windowHandle())
        handle->installEventFilter(this);
    m_window->show();
}

bool PetWindowController::dragAllowed() const
{
    return m_daror && !m_darorDocked && !m_darorDockAnimating;
}

void PetWindowController::setLabel(const std::optional<QString>& text)
{
    if (!m_label)
        return;
    const QString value = text.value_or(QString());
    // Two lines at most; a longer text loses its middle.
    const QFontMetrics metrics(m_label->font());
    const int room = std::max(1, 2 * (m_label->width() - 8));
    m_label->setText(metrics.horizontalAdvance(value) > room ? metrics.elidedText(value, Qt::ElideMiddle, room)
                                                             : value);
    m_label->setToolTip(value);
    m_label->setVisible(!value.isEmpty());
    updateInputMask();
}

void PetWindowController::setLabelOpacity(double opacity)
{
    m_labelOpacity = std::clamp(opacity, 0.0, 1.0);
    if (!m_label)
        return;
    m_label->setOpacity(m_labelOpacity);
    if (m_label->isVisible())
        updateInputMask();
}

void PetWindowController::layoutPetContent()
{
    if (!m_window || !m_container)
        return;
    const int w = m_window->width();
    const int h = m_window->height();
    m_container->setGeometry(0, 0, w, h);
    // The buddy above the label strip; the label two points above the bottom edge.
    if (m_daror && m_daror->parentWidget() == m_container)
        m_daror->setGeometry(0, 0, w, h - labelStrip);
    if (m_label)
        m_label->setGeometry(0, h - 2 - 26, w, 26);
}

void PetWindowController::resizeForSleep(double s)
{
    if (!m_window || m_darorDocked || m_darorDockAnimating)
        return;
    // Also while the window is hidden, where the window system may report it anywhere. While the user drags the
    // buddy it stays under the pointer, kept inside the screen only once let go.
    const bool dragged = m_daror && m_daror->model().isDragging();
    const QRectF exact = sleepFrame(exactCentre(), s, dragged ? std::nullopt : availableArea(m_window));
    const QRect frame = roundedFrame(exact);
    m_sleepCentre = std::pair{frame, exact.center()};
    placeWindow(frame, false);
    layoutPetContent();
    m_preDockFrame = frame;
}

QPointF PetWindowController::exactCentre() const
{
    const QRect current = windowFrame();
    return m_sleepCentre && m_sleepCentre->first == current ? m_sleepCentre->second : QRectF(current).center();
}

QRect PetWindowController::roundedFrame(const QRectF& exact)
{
    // Placed round the exact centre once its size is whole, so the buddy is never more than half a point off it.
    const QSize size(int(std::lround(exact.width())), int(std::lround(exact.height())));
    const QPointF centre = exact.center();
    return QRect(int(std::lround(centre.x() - size.width() / 2.0)), int(std::lround(centre.y() - size.height() / 2.0)),
                 size.width(), size.height());
}

void PetWindowController::setWindowFrameProgrammatically(const QRect& frame)
{
    placeWindow(frame, false);
}

void PetWindowController::placeWindow(const QRect& frame, bool byUser)
{
    if (!m_window)
        return;
    const QPointF origin(frame.topLeft());
    if (byUser && m_lastWindowOrigin && m_daror) {
        const QPointF delta = origin - *m_lastWindowOrigin;
        if (std::hypot(delta.x(), delta.y()) > 0.05)
            m_daror->windowMoved(delta.x(), delta.y());
    }
    if (m_lastWindowOrigin)
        rememberPlacedOrigin(m_window->pos());
    rememberPlacedOrigin(frame.topLeft());
    m_lastWindowOrigin = origin;
    m_placedSize = frame.size();
    if (frame != m_window->geometry())
        m_placementUnanswered = true;
    // Qt reports the move at once too, before this returns; that report is one of the origins placed.
    m_window->setGeometry(frame);
}

void PetWindowController::rememberPlacedOrigin(QPoint origin)
{
    if (!m_placedOrigins.isEmpty() && m_placedOrigins.last() == origin)
        return;
    m_placedOrigins.removeOne(origin);
    if (m_placedOrigins.size() >= placedOriginsKept)
        m_placedOrigins.removeFirst();
    m_placedOrigins.append(origin);
}

void PetWindowController::cancelPendingChatToggle()
{
    if (m_cancelPendingChatToggle) {
        auto cancel = std::move(m_cancelPendingChatToggle);
        m_cancelPendingChatToggle = nullptr;
        cancel();
    }
}

void PetWindowController::returnToIdleFromCheckIn()
{
    if (m_daror && (m_daror->state().is(DarorState::Kind::notify) || m_daror->state().is(DarorState::Kind::done))) {
        m_daror->setState(DarorState::idle());
        setLabel(std::nullopt);
    }
}

void PetWindowController::handleDarorClicked(int clickCount)
{
    if (m_daror && m_daror->isShowingMeme()) {
        m_daror->dismissMeme();
        if (clickCount < 2)
            return;
    }
    if (clickCount < 2) {
        cancelPendingChatToggle();
        const int delay = std::min(QGuiApplication::styleHints()->mouseDoubleClickInterval(), maxSingleClickDelayMs);
        const QPointer<PetWindowController> self(this);
        m_cancelPendingChatToggle = m_schedule(delay, [self] {
            if (!self)
                return;
            self->m_cancelPendingChatToggle = nullptr;
            self->returnToIdleFromCheckIn();
            Q_EMIT self->toggleChatOverlayRequested();
        });
        return;
    }
    cancelPendingChatToggle();
    petDaror();
}

void PetWindowController::petDaror()
{
    if (!m_daror)
        return;
    m_daror->pet();
    returnToIdleFromCheckIn();
}

void PetWindowController::minimizeDaror()
{
    m_darorMinimized = true;
    Q_EMIT dismissChatOverlayRequested();
    if (m_window)
        m_window->hide();
    Q_EMIT statusMenuRebuildRequested();
}

void PetWindowController::showDaror()
{
    m_darorMinimized = false;
    if (m_window && !m_darorDocked)
        m_window->show();
    Q_EMIT statusMenuRebuildRequested();
}

void PetWindowController::bringForward()
{
    if (m_darorMinimized)
        showDaror();
    if (!m_window || m_darorDocked)
        return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
}

QRect PetWindowController::windowFrame() const
{
    if (!m_lastWindowOrigin)
        return m_window ? m_window->geometry() : QRect();
    return QRect(m_lastWindowOrigin->toPoint(), m_placedSize);
}

bool PetWindowController::isWindowOnScreen() const
{
    const QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    // Exposed as the window system's events arrive, in their order: a report made while the window was away counts
    // as made then, however late it comes.
    return handle && !m_darorMinimized && m_window->isVisible() && handle->isExposed();
}

void PetWindowController::windowDidMove(QPointF origin)
{
    // Nobody moves a hidden window: shown again, it is reported at places it never showed at (the screen's top-left
    // corner while the window manager takes it in), and those reports come before it is on screen.
    if (!isWindowOnScreen())
        return;
    // The first report at the size placed answers that placement. The window manager may have put the window elsewhere
    // than asked (fluxbox, still taking a new window in, a title bar's height higher): the window is there, and nobody
    // moved it.
    const bool answer = m_placementUnanswered && m_window->size() == m_placedSize;
    if (answer)
        m_placementUnanswered = false;
    // A report of where the window was placed, however late or out of order it comes, is no move by the user;
    // where the window is meant to be stays as it was placed.
    if (m_lastWindowOrigin && std::any_of(m_placedOrigins.cbegin(), m_placedOrigins.cend(),
                                          [&origin](QPoint placed) { return QPointF(placed) == origin; }))
        return;
    if (answer || m_darorDockAnimating || !m_lastWindowOrigin) {
        m_lastWindowOrigin = origin;
        return;
    }
    const QPointF delta = origin - *m_lastWindowOrigin;
    if (std::hypot(delta.x(), delta.y()) > 0.05 && m_daror)
        m_daror->windowMoved(delta.x(), delta.y());
    m_lastWindowOrigin = origin;
}

bool PetWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Move)
        windowDidMove(QPointF(m_window->pos()));
    if (m_window && watched == m_window->windowHandle() && event->type() == QEvent::Expose) {
        // Back on screen, the window goes back to where the buddy is when a report made while it was away put it
        // elsewhere: Qt takes the window to be wherever that report said. Only then, not on each expose of a new
        // shape, where a fractional ratio can round its place a point off.
        const bool onScreen = isWindowOnScreen();
        if (onScreen && !std::exchange(m_windowOnScreen, true) && !m_darorDockAnimating && m_lastWindowOrigin &&
            m_window->pos() != windowFrame().topLeft())
            placeWindow(windowFrame(), false);
        m_windowOnScreen = onScreen;
    }
    return QObject::eventFilter(watched, event);
}

void PetWindowController::updateInputMask()
{
    if (!m_window || !m_daror || m_daror->window() != m_window)
        return;
    const bool composited = isComposited();
    // Without a compositor every new look also reshapes the window, and the X server exposes it and the windows
    // below it again: there a still buddy moves in whole points, as its unsmoothed sprite lands on whole pixels anyway.
    m_daror->setLookStepsPerPoint(composited ? 4 : 1);
    // Without it, what fades would fade towards the window's dark backdrop rather than the desktop.
    m_daror->setTranslucent(composited);
    m_window->setOpaque(!composited);
    // In the window's device pixels.
    QRegion region;
    if (!composited) {
        // Without a compositor that blends, the see-through pixels of the window show black, not the desktop: the
        // window keeps only what is drawn.
        region = drawnRegion();
    } else {
        // Clicks on the see-through parts reach the windows below.
        QRegion points = m_daror->silhouette().translated(m_daror->mapTo(m_window, QPoint(0, 0)));
        if (m_label && m_label->isVisible())
            points += m_label->geometry();
        // While the pointer is over the buddy the whole window takes it, so the corner buttons can be reached.
        if (m_container && m_container->chromeHoverVisible())
            points = m_window->rect();
        region = inDevicePixels(points, m_window->devicePixelRatioF());
    }
    if (region.isEmpty() || region == m_mask)
        return;
    QWindow* handle = m_window->windowHandle();
    if (!handle)
        return;
    const QRegion previous = std::exchange(m_mask, region);
    const QRegion takenIn = region - previous;
    // The X server shows the pixels a shape takes in at once, before the frame that draws them is painted: it
    // fills them from the window's picture of itself, where this frame's pixels are put first.
    if (!composited)
        fillTakenIn(handle, takenIn);
    // The window manager's frame gives up pixels before the window and takes them in after it, at once rather than
    // when the manager follows, so its own background (black) never shows between: a compositor that blends shows it
    // too, and may not redraw those pixels once the manager has followed.
    if (!previous.isEmpty() && !(previous - region).isEmpty())
        X11WindowHints::shapeFrameLike(handle, region & previous);
    // The shape goes to the native window only: a widget mask would also clip every repaint to this many-sided
    // region, and the raster engine hands such fills to worker threads, waking them for each frame.
    X11WindowHints::setShape(handle, region);
    if (previous.isEmpty() || !takenIn.isEmpty())
        X11WindowHints::shapeFrameLike(handle, region);
}

void PetWindowController::fillTakenIn(QWindow* handle, const QRegion& takenIn)
{
    if (takenIn.isEmpty())
        return;
    const qreal ratio = handle->devicePixelRatio();
    const QColor backdrop = DarorWindow::backdrop();
    if (m_container && m_container->parentWidget() == m_window && m_drawnImage.devicePixelRatio() == ratio &&
        m_drawnImage.size() == inDevicePixels(m_container->size(), ratio)) {
        // The frame's pixels were just rendered to find its shape: laid over the backdrop they are what the window
        // paints, so the widgets are not rendered a second time, and only the pixels taken in are read.
        const QPoint offset = (QPointF(m_container->pos()) * ratio).toPoint();
        QPoint origin;
        const QImage* picture = pictureDrawnAlone(ratio, &origin);
        if (picture && QRect(origin + offset, picture->size()).contains(takenIn.boundingRect())) {
            X11WindowHints::putExposedFill(handle, *picture, origin + offset, takenIn, backdrop);
            return;
        }
        // A part that image does not hold now is rendered.
        const QRect missing = (takenIn.translated(-offset) - m_drawnCurrent).boundingRect() & m_drawnImage.rect();
        if (!missing.isEmpty())
            m_drawnCurrent += drawContainer(missing);
        X11WindowHints::putExposedFill(handle, m_drawnImage, offset, takenIn, backdrop);
        return;
    }
    // Drawn as the window draws it, its backdrop under its children.
    const QSize pixels = inDevicePixels(m_window->size(), ratio);
    if (m_takenInImage.size() != pixels)
        m_takenInImage = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_takenInImage.setDevicePixelRatio(ratio);
    m_window->render(&m_takenInImage, QPoint(0, 0), QRegion(), QWidget::DrawChildren);
    X11WindowHints::putExposedFill(handle, m_takenInImage, QPoint(0, 0), takenIn);
}

bool PetWindowController::isComposited() const
{
    // Asked on every frame: the platform keeps the answer and learns of a compositor starting or stopping.
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    return m_compositorProbe ? m_compositorProbe(handle) : X11WindowHints::translucencyShown(handle);
}

size_t qHash(const PetWindowController::DrawnKey& key, size_t seed)
{
    const auto rect = [](const QRect& r) { return qHashMulti(0, r.x(), r.y(), r.width(), r.height()); };
    // The corner buttons are hidden in every remembered scene.
    const PetWindowController::DrawnScene& scene = key.scene;
    return qHashMulti(seed, key.look, scene.label, rect(scene.labelGeometry), rect(scene.darorGeometry),
                      scene.size.width(), scene.size.height());
}

QRect PetWindowController::drawContainer(const QRect& pixels)
{
    // A part is drawn in whole points, where it sits in the whole, as the scaled sprite could land a pixel apart when
    // drawn shifted. At a ratio that is not a whole number a point's edge can fall inside a pixel that the points on
    // both sides draw in: there the whole container is drawn.
    const qreal ratio = m_drawnImage.devicePixelRatio();
    QRect points = m_container->rect();
    QRect area = m_drawnImage.rect();
    if (ratio == std::round(ratio)) {
        const int k = int(ratio);
        const int right = (pixels.x() + pixels.width() + k - 1) / k;
        const int bottom = (pixels.y() + pixels.height() + k - 1) / k;
        points = QRect(pixels.x() / k, pixels.y() / k, right - pixels.x() / k, bottom - pixels.y() / k) & points;
        area = QRect(points.topLeft() * k, points.size() * k) & area;
    }
    // The container's content without its (see-through) background; the window's own mask does not clip it.
    const auto clear = [this](const QRegion& pixels) {
        for (const QRect& r : pixels)
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(m_drawnImage.scanLine(y)) + r.left(), r.width(), QRgb(0));
    };
    QPoint origin;
    const QImage* picture = pictureDrawnAlone(ratio, &origin);
    if (!picture) {
        clear(area);
        m_container->render(&m_drawnImage, points.topLeft(), QRegion(points), QWidget::DrawChildren);
        return area;
    }
    // A render of the container copies the buddy's picture: copied here directly, without a paint of the widgets for
    // it. Only what the picture does not cover is cleared.
    const QRect view(origin, picture->size());
    clear(QRegion(area) - view);
    const QRect part = area & view;
    const QPoint from = part.topLeft() - view.topLeft();
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(reinterpret_cast<QRgb*>(m_drawnImage.scanLine(part.top() + y)) + part.left(),
                    reinterpret_cast<const QRgb*>(picture->constScanLine(from.y() + y)) + from.x(),
                    std::size_t(part.width()) * sizeof(QRgb));
    return area;
}

const QImage* PetWindowController::pictureDrawnAlone(qreal ratio, QPoint* origin)
{
    const auto& buttons = m_container->chromeButtons();
    const bool buddyAlone = m_daror && m_daror->parentWidget() == m_container && m_daror->isVisible() &&
                            !(m_label && m_label->isVisible()) &&
                            std::none_of(buttons.begin(), buttons.end(), [](QWidget* b) { return b->isVisible(); });
    if (!buddyAlone)
        return nullptr;
    const QImage& picture = m_daror->picture();
    const QPointF at = QPointF(m_daror->pos()) * ratio;
    if (picture.devicePixelRatio() != ratio || picture.size() != inDevicePixels(m_daror->size(), ratio) ||
        at != QPointF(at.toPoint()))
        return nullptr;
    *origin = at.toPoint();
    return &picture;
}

QRegion PetWindowController::drawnRegion()
{
    if (!m_container)
        return {};
    // The shape is found in the window's device pixels, where the frame is drawn.
    const qreal ratio = m_window ? m_window->devicePixelRatioF() : 1.0;
    const QRegion repainted = m_daror ? m_daror->takeRepaintedArea() : QRegion();
    // A still frame seen before draws what it drew then; the corner buttons fade, so they are never remembered.
    std::optional<DrawnKey> key;
    std::optional<DrawnScene> scene;
    const std::optional<DarorView::Look> look = m_daror ? m_daror->stillLook() : std::nullopt;
    const auto& buttons = m_container->chromeButtons();
    if (m_daror && m_daror->parentWidget() == m_container) {
        const bool labelShown = m_label && m_label->isVisible();
        scene = DrawnScene{labelShown ? m_label->text() : QString(),
                           labelShown ? m_label->geometry() : QRect(),
                           labelShown ? m_labelOpacity : 1.0,
                           m_daror->geometry(),
                           m_container->size(),
                           ratio,
                           {}};
        for (const DarorChromeButton* button : buttons)
            scene->chrome.append(button->isVisible() ? button->opacity() : -1.0);
        const bool chromeShown = std::any_of(buttons.begin(), buttons.end(), [](QWidget* b) { return b->isVisible(); });
        if (look && !chromeShown)
            key = DrawnKey{*look, *scene};
    }
    const auto remember = [this, &scene](const QRegion& region) {
        m_lastDrawn = scene ? std::optional<LastDrawn>(LastDrawn{region, *scene}) : std::nullopt;
        return region;
    };
    if (key) {
        const auto cached = m_drawnRegions.constFind(*key);
        if (cached != m_drawnRegions.constEnd()) {
            QVarLengthArray<QRect, 128> rects;
            for (std::size_t i = 0; i + 3 < cached->size(); i += 4)
                rects.append(QRect((*cached)[i], (*cached)[i + 1], (*cached)[i + 2], (*cached)[i + 3]));
            QRegion region;
            region.setRects(rects.constData(), int(rects.size()));
            // The frame changed without being rendered.
            m_drawnCurrent = QRegion();
            return remember(region);
        }
    }
    // Around an unchanged buddy only what it repainted needs rendering again: each part on its own, as the sleep
    // letters rise well away from the breathing sprite and the box around both holds mostly pixels that stayed.
    const QRect all(QPoint(0, 0), inDevicePixels(m_container->size(), ratio));
    const QPoint offset = (QPointF(m_container->pos()) * ratio).toPoint();
    QRegion todo(all);
    const bool sameScene = scene && m_lastDrawn && m_lastDrawn->scene == *scene;
    if (sameScene) {
        todo = inDevicePixels(repainted.translated(m_daror->pos()), ratio) & all;
        if (todo.isEmpty())
            return remember(m_lastDrawn->region);
    }
    ++m_drawnRenders;
    // One buffer serves every frame: only the part rendered is cleared and read.
    if (m_drawnImage.size() != all.size() || m_drawnImage.devicePixelRatio() != ratio) {
        m_drawnImage = QImage(all.size(), QImage::Format_ARGB32_Premultiplied);
        m_drawnImage.setDevicePixelRatio(ratio);
        m_drawnCurrent = QRegion();
    }
    QPoint origin;
    const QImage* picture = pictureDrawnAlone(ratio, &origin);
    QRegion drawn;
    if (picture) {
        // The buddy is all the container draws: the shape is read off its frame's picture where it lies, and the image
        // takes in only what a new shape's pixels need of it.
        drawn = todo;
        m_drawnCurrent -= todo;
    } else {
        while (!todo.isEmpty()) {
            const QRect part = *todo.begin();
            const QRect done = drawContainer(part);
            drawn += done;
            todo -= QRegion(done) + part;
        }
    }
    const QRegion kept = sameScene ? m_lastDrawn->region - drawn.translated(offset) : QRegion();
    // Outside what was rendered again the image holds this frame only when the scene stayed and nothing else changed.
    if (!picture && kept.isEmpty() && drawn == QRegion(all))
        m_drawnCurrent = drawn;
    else if (!picture)
        m_drawnCurrent += drawn;
    // Every pixel drawn at all, the faintest edge of a letter too: the window shows it opaque over its backdrop.
    QRegion region = kept;
    for (const QRect& part : drawn) {
        if (!picture)
            region += drawnPixels(m_drawnImage, part).translated(offset);
        else if (const QRect inView = part.translated(-origin) & picture->rect(); !inView.isEmpty())
            region += drawnPixels(*picture, inView).translated(origin + offset);
    }
    // The corner buttons' whole circles, also while they fade in from nothing.
    for (const DarorChromeButton* button : buttons)
        if (button->isVisible() && button->opacity() > 0)
            region += inDevicePixels(button->drawnArea().translated(m_container->pos() + button->pos()), ratio);
    if (key) {
        if (m_drawnRegions.size() >= drawnRegionCacheSize)
            m_drawnRegions.clear();
        std::vector<std::int16_t> packed;
        packed.reserve(std::size_t(region.rectCount()) * 4);
        for (const QRect& r : region)
            packed.insert(packed.end(), {std::int16_t(r.x()), std::int16_t(r.y()), std::int16_t(r.width()),
                                         std::int16_t(r.height())});
        m_drawnRegions.insert(*key, std::move(packed));
    }
    return remember(region);
}
