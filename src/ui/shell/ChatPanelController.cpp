#include "shell/ChatPanelController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

#include "blocks/NativeWindowWatch.h"
#include "chat/ChatOverlayModel.h"
#include "chat/ChatOverlayView.h"
#include "chat/DarorDockHostView.h"
#include "coordinator/AppCoordinator.h"
#include "pet/PetWindowController.h"
#include "platform/ProcessMemory.h"
#include "platform/X11WindowHints.h"
#include "theme/Theme.h"

namespace {

// The panel window: its close button animates the panel away instead of closing it, and a press on its background
// moves it. Hidden by the program, it gives its native window back and makes a new one when it shows again.
class ChatPanelWindow : public QWidget
{
public:
    ChatPanelWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), m_handleWatch(this)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setAttribute(Qt::WA_QuitOnClose, false);
        m_handleWatch.onNewHandle = [this](QWindow* handle) { prepareNativeWindow(handle); };
        m_handleWatch.watch(this);
    }

    std::function<bool()> onCloseRequested;
    std::function<void()> onHidden;
    QPointer<QWidget> content;

    // Frees the hidden panel's native window and backing store; the widgets and what they hold stay. Kept while a
    // window of its own (a sheet, a dialog) still shows, as that one stays transient for it.
    void releaseNativeWindow()
    {
        if (isVisible() || !windowHandle())
            return;
        for (const QWidget* child : findChildren<QWidget*>()) {
            if (child->isWindow() && child->isVisible())
                return;
        }
        destroy();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt rewrites the window state whenever it maps the window; ask the manager again once it shows.
        if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() &&
            !m_pinnedSinceShow) {
            m_pinnedSinceShow = true;
            X11WindowHints::pinToAllWorkspaces(windowHandle());
        }
        return QWidget::eventFilter(watched, event);
    }
    void showEvent(QShowEvent* event) override
    {
        m_pinnedSinceShow = false;
        QWidget::showEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // Only the window manager's close (the title bar's button) is refused: quitting closes every window from
        // inside the program, and refusing that would cancel the quit.
        if (!event->spontaneous() || !onCloseRequested || onCloseRequested())
            event->accept();
        else
            event->ignore();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        // Only our own hiding, not the window manager's minimizing.
        if (event->spontaneous())
            return;
        if (onHidden)
            onHidden();
        // Not from inside the hiding, which goes on after this event.
        QMetaObject::invokeMethod(this, &ChatPanelWindow::releaseNativeWindow, Qt::QueuedConnection);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (content)
            content->setGeometry(rect());
    }
    // The move starts only once the held button has travelled: a press ends in a release that can reach us before
    // the window manager takes the pointer (a touchpad's tap sends the two a millisecond apart), and a move it
    // started then would wait for a release that never comes, leaving the panel on the pointer.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        m_pressedAt = event->globalPosition();
        m_movePending = false;
        m_moveStarted = false;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_pressedAt || !(event->buttons() & Qt::LeftButton)) {
            QWidget::mouseMoveEvent(event);
            return;
        }
        const QPointF travelled = event->globalPosition() - *m_pressedAt;
        if (std::hypot(travelled.x(), travelled.y()) <= moveThreshold)
            return;
        m_pressedAt.reset();
        // Not from inside this event: a release away from the press comes as a move with the button still held and
        // the release right after it (Qt moves to the release's place first; the X server reports a tap's release
        // where the pointer has since gone when the window manager held the click back). The release then ends the
        // press before the move starts, so a tap never starts one, which would take the keyboard from the user.
        m_movePending = true;
        QMetaObject::invokeMethod(this, &ChatPanelWindow::startPendingMove, Qt::QueuedConnection);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        m_pressedAt.reset();
        m_movePending = false;
        // A release that reaches us came before the window manager took the pointer for the move: without the
        // button it would move the panel until Escape.
        if (m_moveStarted)
            X11WindowHints::cancelSystemMove(windowHandle());
        m_moveStarted = false;
    }

private:
    void startPendingMove()
    {
        if (!std::exchange(m_movePending, false) || !isVisible())
            return;
        m_moveStarted = windowHandle() && windowHandle()->startSystemMove();
    }

    // Each native window, before its first map: on every workspace and out of the taskbar, like the buddy; and the
    // panel's own windows made before it stay its transients.
    void prepareNativeWindow(QWindow* handle)
    {
        X11WindowHints::pinToAllWorkspaces(handle);
        for (QWidget* child : findChildren<QWidget*>()) {
            if (child->isWindow() && child->windowHandle() && child->parentWidget()->window() == this)
                child->windowHandle()->setTransientParent(handle);
        }
    }

    static constexpr double moveThreshold = 3.0;

    NativeWindowWatch m_handleWatch;
    bool m_pinnedSinceShow = false;
    std::optional<QPointF> m_pressedAt;
    // A move asked for by the held button's travel, not yet handed to the window manager.
    bool m_movePending = false;
    bool m_moveStarted = false;
};

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

QRect lerp(const QRect& a, const QRect& b, double t)
{
    return QRect(int(std::lround(lerp(a.x(), b.x(), t))), int(std::lround(lerp(a.y(), b.y(), t))),
                 int(std::lround(lerp(a.width(), b.width(), t))), int(std::lround(lerp(a.height(), b.height(), t))));
}

QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

// The pet window's layout, y down: the buddy above the 30-point label strip, the label 2 points above the bottom.
QRect buddyFrame(QSize window, bool fills)
{
    return fills ? QRect(QPoint(0, 0), window)
                 : QRect(0, 0, window.width(), window.height() - PetWindowController::labelStrip);
}

QRect labelFrame(QSize window)
{
    return QRect(0, window.height() - 2 - 26, window.width(), 26);
}

} // namespace

ChatPanelController::ChatPanelController(PetWindowController* pet, AppCoordinator* coordinator, Hooks hooks,
                                         const MonotonicClock& clock, QObject* parent)
    : QObject(parent), m_pet(pet), m_coordinator(coordinator), m_hooks(std::move(hooks)), m_clock(clock)
{
    m_scaleAnimation.setTimerType(Qt::PreciseTimer);
    m_scaleAnimation.setInterval(scaleIntervalMs);
    connect(&m_scaleAnimation, &QTimer::timeout, this, &ChatPanelController::stepDockScale);
}

ChatPanelController::~ChatPanelController()
{
    m_scaleAnimation.stop();
    delete m_flight;
    delete m_panelAnimation;
    // The buddy belongs to the pet window; it must not go down with the panel.
    if (m_pet && m_pet->daror() && qobject_cast<DarorDockHostView*>(m_pet->daror()->parentWidget()))
        reattachDarorToPetWindow(false);
    if (auto* panel = static_cast<ChatPanelWindow*>(m_panel.data())) {
        panel->onCloseRequested = nullptr;
        panel->onHidden = nullptr;
        delete panel;
    }
}

QEasingCurve ChatPanelController::easeIn()
{
    return bezier(QPointF(0.42, 0), QPointF(1, 1));
}

QEasingCurve ChatPanelController::easeOut()
{
    return bezier(QPointF(0, 0), QPointF(0.58, 1));
}

QWidget* ChatPanelController::chatPanel() const
{
    return m_panel;
}

bool ChatPanelController::isChatOverlayVisible() const
{
    return m_panel && m_panel->isVisible();
}

void ChatPanelController::createPanel()
{
    m_model = std::make_unique<ChatOverlayModel>();
    auto* panel = new ChatPanelWindow;
    m_panel = panel;
    panel->setWindowTitle(QStringLiteral("Quillmere Chat"));
    const QPointer<ChatPanelController> self(this);
    m_overlay = new ChatOverlayView(
        m_coordinator, m_model.get(),
        [self] {
            if (self && self->m_hooks.onOpenSettings)
                self->m_hooks.onOpenSettings();
        },
        [self] {
            if (self && self->m_hooks.onPetDaror)
                self->m_hooks.onPetDaror();
        },
        panel, m_clock);
    panel->content = m_overlay;
    panel->setMinimumSize(chatMinSize);
    panel->resize(chatDefaultSize);
    m_overlay->setGeometry(panel->rect());
    Theme::apply(panel, ThemePreferences::forID(m_coordinator->state().settingsSnapshot.themePreference));
    panel->onCloseRequested = [self, panel] { return !self || self->windowShouldClose(panel); };
    // Closed by any other means: the buddy leaves the panel.
    panel->onHidden = [self] {
        if (self)
            self->undockDaror();
    };
}

void ChatPanelController::bringForward()
{
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void ChatPanelController::showChatOverlay()
{
    if (m_pet && m_pet->isDarorMinimized())
        m_pet->showDaror();
    bool wasVisible = false;
    if (m_panel) {
        if (m_panel->isMinimized())
            m_panel->setWindowState(m_panel->windowState() & ~Qt::WindowMinimized);
        wasVisible = m_panel->isVisible();
    } else {
        createPanel();
    }
    m_model->setOpenCount(m_model->openCount() + 1);

    if (wasVisible) {
        std::optional<QRect> dockFrame;
        if (m_chatClosing) {
            m_chatClosing = false;
            // The close stops where it is; its end must not hide the panel again.
            if (m_panelAnimation)
                m_panelAnimation->stop();
            const std::optional<QRect> restored = std::exchange(m_preClosePanelFrame, std::nullopt);
            if (restored)
                m_panel->setGeometry(*restored);
            m_panel->setMinimumSize(chatMinSize);
            m_panel->setWindowOpacity(1);
            dockFrame = restored;
        }
        bringForward();
        dockDaror(dockFrame, dockRetries);
        return;
    }

    // The size it was closed at: the hidden panel's own may since have taken a late configure event from the
    // close animation's last frames.
    const QSize size = std::exchange(m_closedPanelSize, std::nullopt).value_or(m_panel->size());
    const QRect target = panelOpenFrame(size);
    m_panel->setMinimumSize(animationSquare, animationSquare);
    m_panel->setGeometry(target.x(), target.y(), animationSquare, animationSquare);
    m_panel->setWindowOpacity(0);
    bringForward();
    const QPointer<ChatPanelController> self(this);
    animatePanel(target, 1, openMs, easeOut(), [self] {
        if (self && self->m_panel) {
            self->m_panel->setMinimumSize(chatMinSize);
            // The first opening learns the frame's size only once the window manager has framed the panel.
            self->keepFrameInside();
        }
    });
    // Started together, so the panel and the buddy move as one.
    dockDaror(target, dockRetries);
}

void ChatPanelController::toggleChatOverlay()
{
    if (!m_panel || !m_panel->isVisible()) {
        showChatOverlay();
        return;
    }
    if (m_panel->isMinimized()) {
        m_panel->setWindowState(m_panel->windowState() & ~Qt::WindowMinimized);
        bringForward();
    } else if (m_panel->isActiveWindow()) {
        dismissChatOverlay();
    } else {
        bringForward();
    }
}

bool ChatPanelController::windowShouldClose(QWidget* window)
{
    if (!window || window != m_panel)
        return true;
    dismissChatOverlay();
    return false;
}

void ChatPanelController::dismissChatOverlay()
{
    // A second dismissal while the panel shrinks would remember the shrinking frame instead of the real one.
    if (!m_panel || !m_panel->isVisible() || m_chatClosing)
        return;
    undockDaror();
    const QRect frame = m_panel->geometry();
    m_preClosePanelFrame =
        frame.height() >= chatMinSize.height() ? std::optional<QRect>(frame) : std::optional<QRect>();
    m_chatClosing = true;
    const QRect r = m_model && m_model->dockScreenRect ? *m_model->dockScreenRect : frame;
    m_panel->setMinimumSize(animationSquare, animationSquare);
    const QPointer<ChatPanelController> self(this);
    animatePanel(QRect(r.x(), r.y(), animationSquare, animationSquare), 0, closeMs, easeIn(), [self] {
        if (!self || !self->m_panel || !self->m_chatClosing)
            return;
        self->m_chatClosing = false;
        self->m_panel->hide();
        // The hidden panel's native window and backing store go at once; the next opening makes new ones.
        static_cast<ChatPanelWindow*>(self->m_panel.data())->releaseNativeWindow();
        self->m_panel->setWindowOpacity(1);
        if (const std::optional<QRect> frame = std::exchange(self->m_preClosePanelFrame, std::nullopt)) {
            self->m_panel->setGeometry(*frame);
            self->m_closedPanelSize = frame->size();
        }
        self->m_panel->setMinimumSize(chatMinSize);
        // What the turn and the panel's drawing freed goes back to the system while the buddy idles.
        ProcessMemory::releaseFreedHeap();
    });
}

QRect ChatPanelController::panelOpenFrame(QSize size) const
{
    QWidget* petWindow = m_pet ? m_pet->window() : nullptr;
    const QRect p =
        petWindow ? m_pet->windowFrame() : QRect(0, 0, PetWindowController::baseWidth, PetWindowController::baseHeight);
    return panelOpenFrame(size, p, availableArea(), frameMargins());
}

std::optional<QRect> ChatPanelController::availableArea() const
{
    QWidget* petWindow = m_pet ? m_pet->window() : nullptr;
    QScreen* screen = petWindow ? petWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().constFirst();
    return screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
}

QMargins ChatPanelController::frameMargins() const
{
    // Remembered, so a hidden panel (whose frame the window manager may have taken away) still counts it.
    if (QWindow* handle = m_panel ? m_panel->windowHandle() : nullptr) {
        const QMargins margins = handle->frameMargins();
        if (!margins.isNull() && m_panel->isVisible())
            m_frameMargins = margins;
    }
    return m_frameMargins;
}

QRect ChatPanelController::panelOpenFrame(QSize size, const QRect& p, const std::optional<QRect>& available,
                                          QMargins frame)
{
    if (size.width() < chatMinSize.width() || size.height() < chatMinSize.height())
        size = chatDefaultSize;
    if (!available)
        return QRect(p.topLeft(), size);
    // The client area keeps clear of the edges by the frame's width, so the title bar stays in the area too.
    const QRect v = available->marginsRemoved(frame);
    const int width = std::min(v.width() - screenMargin, size.width());
    const int height = std::min(v.height() - screenMargin, size.height());
    const int x = std::max(v.x(), std::min(v.x() + v.width() - width, p.x()));
    // Tops aligned; keeping the bottom on screen wins over keeping the top on screen.
    const int y = std::min(v.y() + v.height() - height, std::max(v.y(), p.y()));
    return QRect(x, y, width, height);
}

void ChatPanelController::keepFrameInside()
{
    const std::optional<QRect> area = availableArea();
    const QMargins margins = frameMargins();
    if (!m_panel || !m_panel->isVisible() || !area || margins.isNull())
        return;
    QRect geometry = m_panel->geometry();
    // A panel opened before its frame was known can be a title bar too tall for a small screen: it gives up that much
    // (never below its minimum) rather than leave the area.
    geometry.setSize(WorkAreaFit::fittedSize(geometry.size(), *area, margins).expandedTo(chatMinSize));
    const QRect frame = geometry.marginsAdded(margins);
    // The right and bottom edges first, so a frame larger than the area keeps its title bar inside.
    int dx = std::min(0, area->right() - frame.right());
    dx = std::max(dx, area->left() - frame.left());
    int dy = std::min(0, area->bottom() - frame.bottom());
    dy = std::max(dy, area->top() - frame.top());
    geometry.translate(dx, dy);
    if (geometry != m_panel->geometry())
        m_panel->setGeometry(geometry);
}

QRect ChatPanelController::dockRect(const QRect& c)
{
    return QRect(c.x() + 10, c.y() + c.height() - dockHeight + 4, dockWidth, dockHeight);
}

void ChatPanelController::animatePanel(const QRect& target, double opacity, int ms, const QEasingCurve& curve,
                                       std::function<void()> completion)
{
    // A new panel animation replaces the running one; the old one's completion never runs.
    delete m_panelAnimation;
    auto* animation = new QVariantAnimation(this);
    m_panelAnimation = animation;
    const QRect from = m_panel->geometry();
    const double fromOpacity = m_panel->windowOpacity();
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    const QPointer<QWidget> panel(m_panel);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [panel, from, target, fromOpacity, opacity](const QVariant& value) {
                if (!panel)
                    return;
                const double t = value.toDouble();
                panel->setGeometry(lerp(from, target, t));
                panel->setWindowOpacity(lerp(fromOpacity, opacity, t));
            });
    const QPointer<ChatPanelController> self(this);
    connect(animation, &QVariantAnimation::finished, this, [self, animation, completion = std::move(completion)] {
        animation->deleteLater();
        if (self && self->m_panelAnimation == animation)
            self->m_panelAnimation = nullptr;
        completion();
    });
    animation->start();
}

void ChatPanelController::setDockAnimating(bool animating)
{
    m_darorDockAnimating = animating;
    if (m_pet)
        m_pet->setDarorDockAnimating(animating);
}

void ChatPanelController::setDocked(bool docked)
{
    m_darorDocked = docked;
    if (m_pet)
        m_pet->setDarorDocked(docked);
}

void ChatPanelController::dockDaror(std::optional<QRect> panelFrame, int retriesRemaining)
{
    if (!m_panel || !m_panel->isVisible() || !m_model || !m_pet || !m_pet->window() || !m_pet->daror())
        return;
    if (m_darorDocked)
        return;
    // A call with a frame overtakes a running flight; one without leaves it alone.
    if (m_darorDockAnimating && !panelFrame)
        return;
    const QRect frame = panelFrame.value_or(m_panel->geometry());
    const QRect dock = dockRect(frame);
    if (dock.width() > 1 && frame.height() >= dockMinPanelHeight) {
        if (!m_pet->preDockFrame())
            m_pet->setPreDockFrame(m_pet->windowFrame());
        m_pet->daror()->setState(DarorState::surprised());
        m_pet->window()->raise();
        ++m_dockAnimationGeneration;
        setDockAnimating(true);
        const QPointer<ChatPanelController> self(this);
        animatePetWindow(dock, true, dockedScale, true, flightMs, [self] {
            if (self)
                self->finishDocking();
        });
        return;
    }
    if (retriesRemaining <= 0)
        return;
    const QPointer<ChatPanelController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, panelFrame, retriesRemaining] {
            if (self)
                self->dockDaror(panelFrame, retriesRemaining - 1);
        },
        Qt::QueuedConnection);
}

void ChatPanelController::finishDocking()
{
    DarorView* buddy = m_pet ? m_pet->daror() : nullptr;
    if (!buddy)
        return;
    const auto settle = [buddy] {
        if (buddy->state().is(DarorState::Kind::surprised))
            buddy->setState(DarorState::idle());
    };
    if (DarorDockHostView* host = m_model ? m_model->hostView.data() : nullptr) {
        host->attachDaror(buddy);
        if (m_pet->window())
            m_pet->window()->hide();
        setDocked(true);
        settle();
        host->playLandingBounce();
        return;
    }
    // Nowhere to land: the buddy stays in its own window at the dock corner.
    settle();
    reattachDarorToPetWindow(false);
}

void ChatPanelController::undockDaror()
{
    if (!m_darorDocked && !m_darorDockAnimating)
        return;
    setDocked(false);
    ++m_dockAnimationGeneration;
    setDockAnimating(false);
    if (!m_pet || !m_pet->window() || !m_pet->daror())
        return;
    DarorView* buddy = m_pet->daror();
    QWidget* petWindow = m_pet->window();
    const bool inHost = qobject_cast<DarorDockHostView*>(buddy->parentWidget()) != nullptr;
    const QRect hostRect = m_model && m_model->hostView ? m_model->hostView->screenRect() : QRect();
    const QRect from = m_model && m_model->dockScreenRect ? *m_model->dockScreenRect : m_pet->windowFrame();
    const QPointF centre = QRectF(from).center();
    const QRect target =
        m_pet->preDockFrame().value_or(QRect(int(std::lround(centre.x() - PetWindowController::baseWidth / 2.0)),
                                             int(std::lround(centre.y() - PetWindowController::baseHeight / 2.0)),
                                             PetWindowController::baseWidth, PetWindowController::baseHeight));
    m_pet->setPreDockFrame(target);
    if (inHost) {
        m_pet->setWindowFrameProgrammatically(hostRect.width() > 1 ? hostRect : from);
        reattachDarorToPetWindow(true);
        if (!m_pet->isDarorMinimized()) {
            petWindow->show();
            petWindow->raise();
        }
    }
    ++m_dockAnimationGeneration;
    setDockAnimating(true);
    const QPointer<ChatPanelController> self(this);
    animatePetWindow(target, false, 1, false, flightMs, [self] {
        if (self && self->m_pet)
            self->m_pet->layoutPetContent();
    });
}

void ChatPanelController::animatePetWindow(const QRect& target, bool darorFillsWindow, double scaleTo, bool easingIn,
                                           int ms, std::function<void()> completion)
{
    const qint64 g0 = m_dockAnimationGeneration;
    // The newer flight takes the window over; the older one stops where it is.
    delete m_flight;
    auto* animation = new QVariantAnimation(this);
    m_flight = animation;
    const QRect from = m_pet->windowFrame();
    const double fromLabel = labelOpacity();
    const double toLabel = darorFillsWindow ? 0 : 1;
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(easingIn ? easeIn() : easeOut());
    const QPointer<ChatPanelController> self(this);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [self, from, target, darorFillsWindow, fromLabel, toLabel](const QVariant& value) {
                if (!self || !self->m_pet || !self->m_pet->window())
                    return;
                PetWindowController& pet = *self->m_pet;
                const double t = value.toDouble();
                const QRect frame = lerp(from, target, t);
                pet.setWindowFrameProgrammatically(frame);
                if (pet.container())
                    pet.container()->setGeometry(QRect(QPoint(0, 0), frame.size()));
                if (pet.daror() && pet.daror()->parentWidget() == pet.container())
                    pet.daror()->setGeometry(buddyFrame(frame.size(), darorFillsWindow));
                if (pet.label())
                    pet.label()->setGeometry(labelFrame(frame.size()));
                self->setLabelOpacity(lerp(fromLabel, toLabel, t));
            });
    connect(animation, &QVariantAnimation::finished, this,
            [self, animation, g0, scaleTo, completion = std::move(completion)] {
                animation->deleteLater();
                if (!self)
                    return;
                if (self->m_flight == animation)
                    self->m_flight = nullptr;
                // Overtaken by a newer flight: this one's end changes nothing.
                if (self->m_dockAnimationGeneration != g0)
                    return;
                self->setDockAnimating(false);
                self->m_scaleAnimation.stop();
                if (self->m_pet && self->m_pet->daror())
                    self->m_pet->daror()->setDockScale(scaleTo);
                completion();
            });
    animation->start();

    // The buddy's scale eases alongside, on its own 1/60 s timer.
    m_scaleAnimation.stop();
    m_scaleStart = m_pet->daror()->dockScale();
    m_scaleTarget = scaleTo;
    m_scaleT0 = m_clock.now();
    m_scaleDuration = ms / 1000.0;
    m_scaleEaseIn = easingIn;
    m_scaleAnimation.start();
}

void ChatPanelController::stepDockScale()
{
    DarorView* buddy = m_pet ? m_pet->daror() : nullptr;
    if (!buddy) {
        m_scaleAnimation.stop();
        return;
    }
    const double g = m_scaleDuration > 0 ? std::clamp((m_clock.now() - m_scaleT0) / m_scaleDuration, 0.0, 1.0) : 1.0;
    const double eased = m_scaleEaseIn ? g * g * g : 1 - std::pow(1 - g, 3);
    buddy->setDockScale(m_scaleStart + (m_scaleTarget - m_scaleStart) * eased);
    if (g >= 1)
        m_scaleAnimation.stop();
}

void ChatPanelController::reattachDarorToPetWindow(bool fillingWindow)
{
    DarorView* buddy = m_pet ? m_pet->daror() : nullptr;
    if (!buddy)
        return;
    buddy->setDockSquashY(1);
    buddy->setDockLift(0);
    buddy->setMemeStage(std::nullopt);
    if (!fillingWindow) {
        m_scaleAnimation.stop();
        buddy->setDockScale(1);
        setLabelOpacity(1);
    }
    QWidget* content = m_pet->container();
    if (!m_pet->window() || !content || buddy->parentWidget() == content)
        return;
    buddy->setParent(content);
    buddy->setGeometry(buddyFrame(content->size(), fillingWindow));
    if (QLabel* label = m_pet->label())
        buddy->stackUnder(label);
    buddy->show();
}

double ChatPanelController::labelOpacity() const
{
    return m_pet ? m_pet->labelOpacity() : 1.0;
}

void ChatPanelController::setLabelOpacity(double opacity)
{
    if (m_pet)
        m_pet->setLabelOpacity(opacity);
}
