#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QVarLengthArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pet/DarorLabel.h"
#include "pet/DarorView.h"
#include "pet/DarorWindow.h"
#include "pet/MenuContainerView.h"
#include "util/MonotonicClock.h"

class QWindow;

// Builds and manages the buddy's desktop window: its place and style, the status label, drags, clicks and petting,
// growing while the buddy sleeps, minimize and show. The shell connects the signals to the chat panel, the status
// menu and quitting. Geometry is in Qt's screen coordinates (y down).
class PetWindowController : public QObject
{
    Q_OBJECT

public:
    static constexpr int baseWidth = 180;
    static constexpr int baseHeight = 190;
    static constexpr int labelStrip = 30;
    static constexpr int edgeInset = 40;
    static constexpr int maxSingleClickDelayMs = 280;

    // Runs an action after a delay; returns what cancels it (a cancelled action never runs).
    using Scheduler = std::function<std::function<void()>(int ms, std::function<void()> action)>;

    explicit PetWindowController(const MonotonicClock& clock = MonotonicClock::system(), QObject* parent = nullptr);
    ~PetWindowController() override;

    // Builds the window, the buddy and the label and shows the window without activating it.
    void setupPetWindow();

    DarorWindow* window() const { return m_window; }
    DarorView* daror() const { return m_daror; }
    DarorLabel* label() const { return m_label; }
    MenuContainerView* container() const { return m_container; }

    // None or an empty text hides the label.
    void setLabel(const std::optional<QString>& text);
    // How far the label is faded in (1 shown, 0 gone), for the dock flights.
    void setLabelOpacity(double opacity);
    double labelOpacity() const { return m_labelOpacity; }
    void layoutPetContent();
    void resizeForSleep(double s);
    void handleDarorClicked(int clickCount);
    void petDaror();
    void minimizeDaror();
    void showDaror();
    // Shows the buddy's own window and raises it, also after the window manager minimized it; nothing while the
    // buddy sits in the chat panel, where the window is empty.
    void bringForward();
    bool isDarorMinimized() const { return m_darorMinimized; }
    // A report of the window's place. While the window is hidden, or shown again and not yet on screen, the window
    // system reports places it never showed it at: those move nothing.
    void windowDidMove(QPointF origin);
    // Where the buddy's window is: the frame it was last placed at, moved wherever someone else moved it while shown.
    // Read here, not from the window, which takes every report of the window system as its place.
    QRect windowFrame() const;

    // Set by the shell while the buddy lives in the chat panel or flies there.
    void setDarorDocked(bool docked) { m_darorDocked = docked; }
    bool isDarorDocked() const { return m_darorDocked; }
    void setDarorDockAnimating(bool animating) { m_darorDockAnimating = animating; }
    std::optional<QRect> preDockFrame() const { return m_preDockFrame; }
    void setPreDockFrame(std::optional<QRect> frame) { m_preDockFrame = frame; }
    // Sets the window's frame without it counting as the user moving the buddy, however late the window manager
    // reports it.
    void setWindowFrameProgrammatically(const QRect& frame);
    bool hasPendingChatToggle() const { return bool(m_cancelPendingChatToggle); }
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }
    // Tells whether the window can be drawn translucent: a compositing manager draws it, blending (the X server is
    // asked by default).
    void setCompositorProbe(std::function<bool(QWindow*)> probe) { m_compositorProbe = std::move(probe); }
    // How often the window's content was rendered to find its shape (without a compositor).
    int drawnRegionRenders() const { return m_drawnRenders; }
    static constexpr int drawnRegionCacheSize = 512;

    // Where the window first appears: 40 points in from the top-right corner of the available area.
    static QRect initialFrame(const QRect& visible);
    // The window grown for sleep amount s around centre, kept inside visible when there is one.
    static QRectF sleepFrame(QPointF centre, double s, const std::optional<QRect>& visible);

    // What the window draws around the buddy: while that stays, a frame that repainted part of the buddy (its
    // breathing sprite, its sleep letters) renders only that part again.
    struct DrawnScene
    {
        QString label;
        QRect labelGeometry;
        double labelOpacity = 1;
        QRect darorGeometry;
        QSize size;
        // The window's device pixel ratio: the shape is found in its pixels.
        double ratio = 1;
        // Each corner button's opacity, or -1 while it is hidden.
        QVarLengthArray<double, 4> chrome;
        friend bool operator==(const DrawnScene&, const DrawnScene&) = default;
    };
    // What the window draws, for each still frame already seen: breathing cycles through the same few frames. Only a
    // scene without corner buttons is remembered, as they fade.
    struct DrawnKey
    {
        DarorView::Look look;
        DrawnScene scene;
        friend bool operator==(const DrawnKey&, const DrawnKey&) = default;
    };

Q_SIGNALS:
    void toggleChatOverlayRequested();
    void dismissChatOverlayRequested();
    void statusMenuRebuildRequested();
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dragAllowed() const;
    // On screen where the window system's reports of its place are the user's or the window manager's doing.
    bool isWindowOnScreen() const;
    // Every move or resize of the window goes through here. The window manager reports a move later, more than once,
    // and caught half-way at the origin before it; every origin placed is remembered, so no such report counts as
    // the user moving the buddy. A drag step counts as the user's here, once.
    void placeWindow(const QRect& frame, bool byUser);
    void rememberPlacedOrigin(QPoint origin);
    // The exact centre of the window's frame, the buddy's place on screen.
    QPointF exactCentre() const;
    // The frame in whole points nearest `exact` that keeps its centre.
    static QRect roundedFrame(const QRectF& exact);
    void cancelPendingChatToggle();
    void returnToIdleFromCheckIn();
    void updateInputMask();
    // Puts what the window draws in the pixels a new shape takes in where the X server fills them from.
    void fillTakenIn(QWindow* handle, const QRegion& takenIn);
    bool isComposited() const;
    QRegion drawnRegion();
    // Draws what the container shows in `pixels` (its device pixels) into m_drawnImage, over transparent; returns the
    // pixels drawn, which hold `pixels` and more where a point's edge falls inside a pixel.
    QRect drawContainer(const QRect& pixels);
    // The buddy's frame picture while it is all the container draws and lands on the container's device pixels
    // unchanged, with its place there; else null.
    const QImage* pictureDrawnAlone(qreal ratio, QPoint* origin);

    const MonotonicClock& m_clock;
    QPointer<DarorWindow> m_window;
    QPointer<MenuContainerView> m_container;
    QPointer<DarorView> m_daror;
    QPointer<DarorLabel> m_label;
    // Where the window is: where it was last placed, or where someone else moved it while it was on screen.
    std::optional<QPointF> m_lastWindowOrigin;
    // The size it was last placed at.
    QSize m_placedSize;
    // The origins the window was placed at since the user's last drag began, newest last.
    QList<QPoint> m_placedOrigins;
    static constexpr qsizetype placedOriginsKept = 1024;
    // Whether the window system has yet to report the window at the size it was last placed at: its answer to that
    // placement, wherever the window manager put the window.
    bool m_placementUnanswered = false;
    std::function<void()> m_cancelPendingChatToggle;
    std::optional<QRect> m_preDockFrame;
    bool m_darorMinimized = false;
    // Whether the window was on screen at its last expose.
    bool m_windowOnScreen = false;
    double m_labelOpacity = 1;
    bool m_darorDocked = false;
    bool m_darorDockAnimating = false;
    // Where the dragged window's centre is, unrounded: the buddy stays at the same place under the pointer however
    // the window's size changes during the drag.
    QPointF m_dragCentre;
    // The frame last placed round a centre (by a sleep resize or a drag) and that exact centre, so rounding to whole
    // points does not make the window drift.
    std::optional<std::pair<QRect, QPointF>> m_sleepCentre;
    // The window's shape, in its device pixels.
    QRegion m_mask;
    // Hundreds of shapes of about a hundred rectangles each: kept as exact arrays of 16-bit numbers (x, y, width,
    // height), a third of what the same QRegions hold with their room to grow.
    QHash<DrawnKey, std::vector<std::int16_t>> m_drawnRegions;
    // The last shape found and the scene it was found in.
    struct LastDrawn
    {
        QRegion region;
        DrawnScene scene;
    };
    std::optional<LastDrawn> m_lastDrawn;
    // Where the window's content is rendered to find its shape, in the window's device pixels.
    QImage m_drawnImage;
    // The part of that image that holds what the container draws now, in the container's device pixels.
    QRegion m_drawnCurrent;
    QImage m_takenInImage;
    int m_drawnRenders = 0;
    Scheduler m_schedule;
    std::function<bool(QWindow*)> m_compositorProbe;
};

size_t qHash(const PetWindowController::DrawnKey& key, size_t seed = 0);
