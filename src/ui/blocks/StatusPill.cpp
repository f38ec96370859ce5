/*
 * Paints a pale capsule in the status colour, then lets QLabel draw the text over it.
 */
#include "blocks/StatusPill.h"

#include <QPainter>

StatusPill::StatusPill(const QString& text, const QColor& color, QWidget* parent) : QLabel(text, parent), m_color(color)
{
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    small.setWeight(QFont::Medium);
    setFont(small);
    setContentsMargins(8, 3, 8, 3);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    setAccessibleName(QStringLiteral("Status: ") + text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPill::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    fill.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half the height makes the ends semicircles: 20 pixels high gives a radius of 10.
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // Ended first because QLabel opens its own painter, and a widget takes one painter at a time.
    painter.end();
    QLabel::paintEvent(event);
}
