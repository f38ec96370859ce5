/*
 * Paints a round button with a minimize or quit sign, and measures which pixels that painting
 * touches. paintEvent() and drawnArea() both go through draw(), so the measured region follows any
 * change to the shape. The opacity is applied in paintEvent() alone, so a fade repaints but leaves
 * the cached region as it is.
 */
#include "pet/DarorChromeButton.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

DarorChromeButton::DarorChromeButton(Glyph glyph, QWidget* parent) : QAbstractButton(parent), m_glyph(glyph)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void DarorChromeButton::setOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

QRegion DarorChromeButton::drawnArea() const
{
    // A default QSize is -1 by -1, which no widget has, so the first call measures too.
    if (m_drawnAreaSize != size()) {
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        draw(painter);
        painter.end();
        // The faintest edge pixel too: without a compositor a pixel outside the shape shows what lies below.
        QRegion area;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            // Opaque runs become one rectangle each: alphas 0 0 5 9 0 give start 2 and width 2.
            // The inner loop or the else branch moves x on, so each pass makes progress.
            for (int x = 0; x < image.width();) {
                const int start = x;
                while (x < image.width() && qAlpha(line[x]) > 0)
                    ++x;
                if (x > start)
                    area += QRect(start, y, x - start, 1);
                else
                    ++x;
            }
        }
        m_drawnArea = area;
        m_drawnAreaSize = size();
    }
    return m_drawnArea;
}

void DarorChromeButton::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    draw(painter);
}

void DarorChromeButton::draw(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset keeps the soft rim inside the widget: 16 by 16 gives a circle 15
    // across, from 0.5 to 15.5.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double side = std::min(bounds.width(), bounds.height());
    const QRectF circle(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, isDown() ? 0.65f : 0.4f));
    painter.drawEllipse(circle);

    QPen pen(QColor::fromRgbF(1, 1, 1, 0.95f), 1.2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QPointF c = QRectF(rect()).center();
    if (m_glyph == Glyph::minimize) {
        painter.drawLine(QPointF(c.x() - 3, c.y()), QPointF(c.x() + 3, c.y()));
    } else {
        painter.drawLine(QPointF(c.x() - 2.5, c.y() - 2.5), QPointF(c.x() + 2.5, c.y() + 2.5));
        painter.drawLine(QPointF(c.x() + 2.5, c.y() - 2.5), QPointF(c.x() - 2.5, c.y() + 2.5));
    }
}
