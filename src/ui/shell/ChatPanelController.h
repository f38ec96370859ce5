#pragma once

#include <QEasingCurve>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>

#include "chat/ChatOverlayView.h"
#include "shell/ShellWindows.h"
#include "util/MonotonicClock.h"

class AppCoordinator;
class ChatOverlayModel;
class PetWindowController;

// The floating chat panel and the buddy's flights into it and back. The panel grows out of a 60-point square at
// the pet window's top-left corner while the buddy flies onto the panel's bottom-left corner and moves into its
// dock host; closing flies the buddy back and shrinks the panel into the dock corner. Every flight carries a
// generation number, so a flight overtaken by a newer one never finishes. Geometry is Qt's (y down); panel frames
// are the panel's client area.
class ChatPanelController : public QObject, public ChatOverlayHosting
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<void()> onOpenSettings;
        std::function<void()> onPetDaror;
    };

    static constexpr QSize chatDefaultSize{480, 608};
    static constexpr QSize chatMinSize{440, 420};
    static constexpr int animationSquare = 60;
    static constexpr int screenMargin = 24;
    static constexpr int dockRetries = 12;
    static constexpr int dockMinPanelHeight = 240;
    static constexpr int dockWidth = 136;
    static constexpr int dockHeight = 132;
    static constexpr int openMs = 400;
    static constexpr int closeMs = 350;
    static constexpr int flightMs = 400;
    static constexpr double dockedScale = 0.75;
    static constexpr int scaleIntervalMs = 17; // 1/60 s

    // pet and coordinator must outlive the controller.
    ChatPanelController(PetWindowController* pet, AppCoordinator* coordinator, Hooks hooks,
                        const MonotonicClock& clock = MonotonicClock::system(), QObject* parent = nullptr);
    ~ChatPanelController() override;

    void showChatOverlay() override;
    void toggleChatOverlay() override;
    void dismissChatOverlay() override;
    // The title bar's close button: the panel animates away and stays; any other window may close.
    bool windowShouldClose(QWidget* window);
    bool isChatOverlayVisible() const override;
    QWidget* chatPanel() const override;

    // Where an opening panel's client area ends: its top-left corner at the pet window's, and the whole window, the
    // window manager's frame around it included, inside the screen's available area.
    QRect panelOpenFrame(QSize size) const;
    static QRect panelOpenFrame(QSize size, const QRect& petFrame, const std::optional<QRect>& available,
                                QMargins frame = {});
    // The docked buddy's place for a panel whose client area is content: 10 in from the left, hanging 4 below.
    static QRect dockRect(const QRect& content);

    // panelFrame none: the panel's current frame.
    void dockDaror(std::optional<QRect> panelFrame, int retriesRemaining);
    void undockDaror();
    void reattachDarorToPetWindow(bool fillingWindow);

    ChatOverlayModel* model() const { return m_model.get(); }
    ChatOverlayView* overlay() const { return m_overlay; }
    bool isDarorDocked() const { return m_darorDocked; }
    bool isDarorDockAnimating() const { return m_darorDockAnimating; }
    qint64 dockAnimationGeneration() const { return m_dockAnimationGeneration; }
    bool isChatClosing() const { return m_chatClosing; }
    std::optional<QRect> preClosePanelFrame() const { return m_preClosePanelFrame; }
    // The running panel animation and pet-window flight, if any (tests finish them by setting their time).
    QVariantAnimation* panelAnimation() const { return m_panelAnimation; }
    QVariantAnimation* flight() const { return m_flight; }
    // One step of the dock-scale easing; its timer calls it every 1/60 s during a flight.
    void stepDockScale();
    bool isDockScaleRunning() const { return m_scaleAnimation.isActive(); }

    // The platform's ease-in and ease-out timing curves.
    static QEasingCurve easeIn();
    static QEasingCurve easeOut();

private:
    void createPanel();
    void bringForward();
    void animatePanel(const QRect& target, double opacity, int ms, const QEasingCurve& curve,
                      std::function<void()> completion);
    void animatePetWindow(const QRect& target, bool darorFillsWindow, double scaleTo, bool easingIn, int ms,
                          std::function<void()> completion);
    void finishDocking();
    // The window manager's frame around the panel, once known (it decorates the panel at its first showing).
    QMargins frameMargins() const;
    std::optional<QRect> availableArea() const;
    // Moves an open panel whose frame reaches out of the available area back in.
    void keepFrameInside();
    void setLabelOpacity(double opacity);
    double labelOpacity() const;
    void setDockAnimating(bool animating);
    void setDocked(bool docked);

    QPointer<PetWindowController> m_pet;
    AppCoordinator* m_coordinator;
    Hooks m_hooks;
    const MonotonicClock& m_clock;
    QPointer<QWidget> m_panel;
    std::unique_ptr<ChatOverlayModel> m_model;
    QPointer<ChatOverlayView> m_overlay;
    bool m_darorDocked = false;
    bool m_darorDockAnimating = false;
    qint64 m_dockAnimationGeneration = 0;
    bool m_chatClosing = false;
    std::optional<QRect> m_preClosePanelFrame;
    std::optional<QSize> m_closedPanelSize;
    mutable QMargins m_frameMargins;
    QPointer<QVariantAnimation> m_panelAnimation;
    QPointer<QVariantAnimation> m_flight;
    QTimer m_scaleAnimation;
    double m_scaleStart = 1;
    double m_scaleTarget = 1;
    double m_scaleT0 = 0;
    double m_scaleDuration = 0;
    bool m_scaleEaseIn = false;
};
