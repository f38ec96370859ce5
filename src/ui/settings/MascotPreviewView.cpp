/*
 * Draws an animated pixel sprite whose pose is computed from the clock at each paint. The timer
 * only asks for repaints; paintEvent() reads the time, and drawSprite() derives the leg position
 * and the eyes from it. As no animation step is stored, a late or extra repaint does not shift the
 * walk.
 */
#include "settings/MascotPreviewView.h"

#include <QPainter>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "settings/MotionPreference.h"
#include "settings/SettingsStyle.h"
#include "util/Clock.h"

// The sprite is built from the ID members, not from the parameters already moved from, so both IDs
// must stay declared before m_sprite. The clock is held by reference and must outlive the view.
MascotPreviewView::MascotPreviewView(QString mascotID, QString colorSchemeID,
                                     std::shared_ptr<const MotionPreference> motion, const Clock& clock,
                                     QWidget* parent)
    : QWidget(parent), m_mascotID(std::move(mascotID)), m_colorSchemeID(std::move(colorSchemeID)),
      m_sprite(sprite(m_mascotID, m_colorSchemeID)), m_motion(std::move(motion)), m_clock(clock)
{
    setFixedSize(width, height);
    setAccessibleName(QStringLiteral("Daror preview"));
    m_timer.setInterval(frameMilliseconds);
    // A coarse timer would let two frames land closer than 0.22 s apart.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
}

void MascotPreviewView::setMascot(const QString& mascotID, const QString& colorSchemeID)
{
    if (mascotID == m_mascotID && colorSchemeID == m_colorSchemeID)
        return;
    m_mascotID = mascotID;
    m_colorSchemeID = colorSchemeID;
    m_sprite = sprite(m_mascotID, m_colorSchemeID);
    update();
}

MascotSprite MascotPreviewView::sprite(const QString& mascotID, const QString& colorSchemeID)
{
    const Mascot mascot = mascotID == QLatin1String("axolotl") ? Mascot::axolotl : Mascot::mouse;
    const MascotSprite& base = mascot == Mascot::axolotl ? MascotSprite::axolotl() : MascotSprite::mouse();
    return base.recolored(MascotColorScheme::forID(colorSchemeID, mascot));
}

double MascotPreviewView::referenceSeconds(const QDateTime& at)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return double(reference.msecsTo(at)) / 1000.0;
}

MascotGait MascotPreviewView::gait(double t)
{
    // At t = 0.5 the index is 2 and so is the step; at t = 1.0 the index is 4 and the step is 0
    // again. At t = -0.1 the index is -1, which becomes step 3.
    const auto index = static_cast<long long>(std::floor(t / 0.22));
    // The integer part's remainder, kept non-negative for times before the reference date.
    const int step = int(((index % 4) + 4) % 4);
    return allMascotGaits().at(step);
}

bool MascotPreviewView::blinking(double t)
{
    // The eyes close for the first 0.18 s of each 4 s: 8.1 gives 0.1, closed, and 9.0 gives 1.0,
    // open.
    return std::fmod(t, 4.0) < 0.18;
}

void MascotPreviewView::drawSprite(QPainter& painter, QSize size, const MascotSprite& sprite, double t)
{
    // The cell size in whole pixels on a grid of 16 by 8 cells. A 120 x 90 surface gives min(7.5,
    // 11.25), so 7: the sprite takes 112 x 56 and starts at (4, 17). Below 16 x 8 nothing is
    // drawn.
    const int p = int(std::floor(std::min(size.width() / 16.0, size.height() / 8.0)));
    if (p <= 0)
        return;
    const double x0 = (size.width() - 16.0 * p) / 2;
    const double y0 = (size.height() - 8.0 * p) / 2;
    const auto fill = [&](int row, int col, const MascotRGB& rgb) {
        painter.fillRect(QRectF(x0 + p * col, y0 + p * row, p, p), QColor(rgb.red, rgb.green, rgb.blue));
    };
    for (const MascotSprite::Cell& cell : sprite.cells(sprite.body, {}))
        fill(cell.row, cell.col, cell.rgb);
    // Leg rows count from 0 and are moved down to start at grid row 6. Later layers cover earlier
    // ones, so claws and eyes come after body and legs.
    for (const MascotSprite::Cell& cell : sprite.cells(sprite.legRows(gait(t)), {}))
        fill(cell.row + 6, cell.col, cell.rgb);
    for (const MascotSprite::Position& claw : sprite.claws)
        fill(claw.row, claw.col, sprite.pawColor);
    if (!blinking(t)) {
        for (int c : sprite.eyeCols) {
            for (int dr = 0; dr < 2; ++dr) {
                for (int dc = 0; dc < 2; ++dc)
                    fill(sprite.eyeRow + dr, c + dc, sprite.eyeColor);
            }
        }
    }
}

void MascotPreviewView::paintEvent(QPaintEvent*)
{
    ++m_paintCount;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = SettingsStyle::accent(this);
    fill.setAlphaF(0.08f);
    // The half-pixel inset keeps the 1-pixel outline, which is centred on its path, inside the
    // widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(SettingsStyle::hairline(this), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 12, 12);
    // Smoothing serves the rounded frame only; the cells need hard edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
    drawSprite(painter, size(), m_sprite, referenceSeconds(m_clock.now()));
}

void MascotPreviewView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void MascotPreviewView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

// Reduced motion is looked up at each showing. Without a preference object the preview animates.
void MascotPreviewView::updateTimer()
{
    if (m_motion && m_motion->reduceMotion())
        m_timer.stop();
    else
        m_timer.start();
}
