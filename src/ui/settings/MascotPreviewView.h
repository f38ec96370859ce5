#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "models/MascotGait.h"
#include "models/MascotSprite.h"

class Clock;
class MotionPreference;

// The mascot walking in place and blinking, in a colour scheme, on a 120 x 90 surface. Each frame follows from the
// wall-clock time alone, so every preview on screen walks and blinks in step; it redraws at most every 0.22 s, only
// while shown, and not at all under reduced motion.
class MascotPreviewView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int width = 120;
    static constexpr int height = 90;
    static constexpr int frameMilliseconds = 220;

    MascotPreviewView(QString mascotID, QString colorSchemeID, std::shared_ptr<const MotionPreference> motion,
                      const Clock& clock, QWidget* parent = nullptr);

    void setMascot(const QString& mascotID, const QString& colorSchemeID);
    const QString& mascotID() const { return m_mascotID; }
    const QString& colorSchemeID() const { return m_colorSchemeID; }
    bool isAnimating() const { return m_timer.isActive(); }
    int paintCount() const { return m_paintCount; }

    // The base sprite with the scheme's colours: the axolotl for exactly "axolotl", the mouse otherwise.
    static MascotSprite sprite(const QString& mascotID, const QString& colorSchemeID);
    // Seconds since 1 January 2001 UTC.
    static double referenceSeconds(const QDateTime& at);
    static MascotGait gait(double t);
    static bool blinking(double t);
    // One frame of the sprite on a transparent surface of that size (nothing behind the sprite).
    static void drawSprite(QPainter& painter, QSize size, const MascotSprite& sprite, double t);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    QString m_mascotID;
    QString m_colorSchemeID;
    MascotSprite m_sprite;
    std::shared_ptr<const MotionPreference> m_motion;
    const Clock& m_clock;
    QTimer m_timer;
    int m_paintCount = 0;
};
