#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "pet/DarorRenderer.h"
#include "pet/DarorViewModel.h"

class QWindow;

// The animated buddy. Handles no clicks: presses travel on to the parent (the pet window's container or the dock
// host). The frame timer is re-paced after every tick and every command that wakes the buddy.
class DarorView : public QWidget
{
    Q_OBJECT

public:
    explicit DarorView(QWidget* parent = nullptr, const MonotonicClock& clock = MonotonicClock::system());
    ~DarorView() override;

    const DarorViewModel& model() const { return m_model; }
    const DarorRenderer& renderer() const { return m_renderer; }

    const DarorState& state() const { return m_model.state(); }
    void setState(const DarorState& state);
    const MascotSprite& sprite() const { return m_model.sprite(); }
    void setSprite(const MascotSprite& sprite);

    void showMeme(const QList<QImage>& frames, const QList<double>& durations,
                  double duration = DarorViewModel::memeDisplayDuration);
    bool isShowingMeme() const { return m_model.isShowingMeme(); }
    void dismissMeme();
    void pet();
    void beginDragging();
    void endDragging();
    void windowMoved(double dx, double dy);

    double sleepDelay() const { return m_model.sleepDelay(); }
    void setSleepDelay(double seconds) { m_model.setSleepDelay(seconds); }
    void setOnSleepAmountChange(std::function<void(double)> hook) { m_model.onSleepAmountChange = std::move(hook); }
    void setDockSquashY(double v) { m_model.setDockSquashY(v); }
    void setDockLift(double v) { m_model.setDockLift(v); }
    void setDockScale(double v) { m_model.setDockScale(v); }
    double dockScale() const { return m_model.dockScale(); }
    void setMemeStage(std::optional<QRectF> stage) { m_model.setMemeStage(stage); }

    // One frame: the model's step, then a repaint when something visible changed, then pacing.
    void tick();
    // The window showing the buddy exists and is not exposed (hidden, minimized or unmapped).
    bool isOccluded() const;
    // The frame timer's current interval in milliseconds.
    int frameInterval() const { return m_frameTimer.interval(); }
    // How often a repaint was asked for since creation.
    int repaintRequests() const { return m_repaintRequests; }
    // The area of the view the current frame paints, for the pet window's input mask.
    QRegion silhouette() const;

Q_SIGNALS:
    // The silhouette may have changed (sent after every visible tick).
    void silhouetteChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Identifies what a still frame looks like, to a quarter point, so an unchanged frame is not repainted.
    struct Look
    {
        BitmapKey key;
        int values[6] = {};
        QSize size;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look lookOf(double now) const;
    bool isAnimatingBeyondTheSprite(double now) const;
    void applyPacing();
    void keepPacing();
    void watchWindow();
    void requestRepaint(const QRect& area);
    QRect spriteArea(const Look& look) const;

    DarorViewModel m_model;
    mutable DarorRenderer m_renderer;
    QTimer m_frameTimer;
    QPointer<QWidget> m_watchedWindow;
    QPointer<QWindow> m_watchedHandle;
    std::optional<Look> m_lastLook;
    int m_repaintRequests = 0;
};
