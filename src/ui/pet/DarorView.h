#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

#include "blocks/NativeWindowWatch.h"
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
    void setSleepDelay(double seconds);
    void setOnSleepAmountChange(std::function<void(double)> hook) { m_model.onSleepAmountChange = std::move(hook); }
    void setDockSquashY(double v);
    void setDockLift(double v);
    void setDockScale(double v);
    double dockScale() const { return m_model.dockScale(); }
    void setMemeStage(std::optional<QRectF> stage);
    // How finely a still buddy's moves are told apart, in steps per point: a coarser step draws (and, without a
    // compositor, reshapes the window) less often while it breathes.
    void setLookStepsPerPoint(int steps);
    // Whether the view's see-through pixels show what lies behind its window (true unless set): where they would show
    // the window's own backdrop instead, fading parts are dithered rather than blended into it.
    void setTranslucent(bool translucent);

    // One frame: the model's step, then a repaint when something visible changed, then pacing.
    void tick();
    // The window showing the buddy exists and is not exposed (hidden, minimized or unmapped).
    bool isOccluded() const;
    // The paced frame interval in milliseconds.
    int frameInterval() const { return m_frameIntervalMs; }
    // Milliseconds from the last tick or wake to the next tick: a still buddy skips the frames that would look the
    // same as the one shown.
    int nextTickIn() const { return m_frameTimer.interval(); }
    // How often a repaint was asked for since creation.
    int repaintRequests() const { return m_repaintRequests; }
    // The area whose drawing may have changed since the last call.
    QRegion takeRepaintedArea() { return std::exchange(m_repaintedArea, QRegion()); }
    // The current frame, in device pixels (drawn again only where it changed): every paint until the next tick copies
    // from it.
    const QImage& picture();
    // The area of the view the current frame paints, for the pet window's input mask.
    QRegion silhouette() const;
    // How often the silhouette was worked out anew rather than reused.
    int silhouettesMade() const { return m_silhouettesMade; }

    // Identifies what a still frame looks like, to a step of a point (a quarter unless set), so an unchanged frame is
    // not repainted.
    struct Look
    {
        BitmapKey key;
        int values[5] = {};
        QSize size;
        int steps = 4;
        friend bool operator==(const Look&, const Look&) = default;
    };
    static constexpr int stillFrameCacheSize = 512;
    // The look of the current frame while the sprite is all the view draws (no rain, meme, hearts or letters), so
    // that equal looks draw the same pixels.
    std::optional<Look> stillLook() const;
    // The frame a paint at `now` draws: the sprite of a look is drawn as it was the first time, so that a frame where
    // only the sleep letters move repaints just them.
    DarorFrame frameToDraw(double now) const;

Q_SIGNALS:
    // The silhouette may have changed (sent after every visible tick).
    void silhouetteChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The cells of the sprite on the view at a time, in the view's coordinates (y down).
    struct CellGrid
    {
        double left = 0;
        double top = 0;
        double cellW = 0;
        double cellH = 0;
    };
    // Every edge the silhouette snaps to a 4-point grid: when these stay, so does the silhouette.
    struct ShapeKey
    {
        int columns[2 * 17] = {};
        int rows[2 * 9] = {};
        bool upperHalf = false;
        int upperHalfBottom = 0;
        friend bool operator==(const ShapeKey&, const ShapeKey&) = default;
    };
    // Everything the silhouette is made of: while it stays, so does the silhouette.
    struct SilhouetteKey
    {
        BitmapKey bitmap;
        ShapeKey shape;
        QSize size;
        bool whole = false;
        friend bool operator==(const SilhouetteKey&, const SilhouetteKey&) = default;
    };
    Look lookOf(double now) const;
    SilhouetteKey silhouetteKeyOf(double now) const;
    CellGrid cellGrid(const DarorFrame& frame) const;
    ShapeKey shapeKeyOf(double now) const;
    // How many frames on the paced grid after now would show and shape the buddy exactly as now.
    int stillFrames(double now, double interval) const;
    // Brings the next tick forward to one paced interval from now when it was due later; never delays it.
    void wake();
    // Before a command: the frames skipped since the last tick count as ticked, as they would have been.
    void catchUpSkippedFrames();
    bool isAnimatingBeyondTheSprite(double now) const;
    // Rain, hearts or a meme: what may change anywhere in the view.
    bool isAnimatingAcrossTheView() const;
    // The next paint redraws the whole view, whatever the last frame drew.
    void repaintWhole();
    void applyPacing();
    void keepPacing();
    void watchWindow();
    void requestRepaint(const QRegion& area);
    QRect spriteArea(const Look& look) const;
    // The same, given the look at `now`.
    DarorFrame frameToDraw(double now, const Look& look) const;

    DarorViewModel m_model;
    mutable DarorRenderer m_renderer;
    QTimer m_frameTimer;
    QPointer<QWidget> m_watchedWindow;
    // The window's native window too, each one it is given: exposes reach only the handle.
    NativeWindowWatch m_handleWatch{this};
    std::optional<Look> m_lastLook;
    // The pose the last repainted frame drew its sprite in.
    std::optional<DarorPose> m_lastPose;
    // What the last repainted frame drew beyond its sprite (sleep letters, or the whole view for the rest).
    QRegion m_lastBeyond;
    QRegion m_repaintedArea;
    int m_lookSteps = 4;
    int m_frameIntervalMs = 0;
    // Whether the window counted as unseen at its last expose event.
    std::optional<bool> m_exposedAsOccluded;
    // The last tick's time, and how many paced frames of what length it skips.
    double m_lastTickAt = 0;
    double m_skipInterval = 0;
    int m_skippedFrames = 0;
    int m_repaintRequests = 0;
    // The time of the frame shown: every paint until the next tick draws this same frame, so a window shape found by
    // drawing it fits what reaches the screen.
    double m_frameTime = 0;
    // The frame of m_frameTime, drawn again where it changed and copied by each paint until the next one.
    QImage m_picture;
    bool m_pictureStale = true;
    // The part of the view whose drawing changed since the picture was drawn: only that is drawn again.
    QRegion m_pictureStaleArea;
    // The silhouette last made and what it was made of.
    mutable SilhouetteKey m_silhouetteKey;
    mutable QRegion m_silhouette;
    mutable bool m_silhouetteKnown = false;
    mutable int m_silhouettesMade = 0;
    // The frame first drawn for each still look: a look seen again draws the very same pixels, so a window shape
    // made from it still fits.
    mutable QHash<Look, DarorFrame> m_stillFrames;
};

size_t qHash(const DarorView::Look& look, size_t seed = 0);
