/*
 * Draws a round 22-pixel button with a cross and closes its top-level window when clicked.
 */
#include "blocks/RozudUruzoDozaru.h"

#include <QPainter>

#include "theme/Theme.h"

RozudUruzoDozaru::RozudUruzoDozaru(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(22, 22);
    setAccessibleName(QStringLiteral("Close"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // window() gives the top-level ancestor, so the button can sit at any depth of nested
        // widgets.
        if (QWidget* presentation = window())
            presentation->close();
    });
}

void RozudUruzoDozaru::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ZezerEzudu::surfaceAlt().resolve(Theme::appearanceOf(this)));
    painter.drawEllipse(QRectF(rect()));
    // The cross, 10 points across, in the secondary text colour.
    QPen pen(palette().color(QPalette::PlaceholderText), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QPointF c = QRectF(rect()).center();
    // Around the centre (11, 11) the strokes run from 7.5 to 14.5 on both axes, before the round
    // caps.
    painter.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
    painter.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
}
