/*
 * Draws wrapped text on a rounded plate that fits the text, not the widget. plateRect() measures
 * with the same area, flags and font that paintEvent() draws with; changing them in one place only
 * would shift the letters off their plate.
 */
#include "pet/DarorLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int textFlags = Qt::AlignCenter | Qt::TextWordWrap;

// The lines' room: the owner elides a text to two lines of it.
QRect textArea(const QRect& label)
{
    return label.adjusted(4, 0, -4, 0);
}

} // namespace

DarorLabel::DarorLabel(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
}

void DarorLabel::setOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

QRect DarorLabel::plateRect() const
{
    if (text().isEmpty())
        return {};
    const QRect text = QFontMetrics(font()).boundingRect(textArea(rect()), textFlags, this->text());
    // The padding is cut to the widget, so a long text cannot push the plate past its edges.
    return text.adjusted(-7, -2, 7, 2) & rect();
}

void DarorLabel::paintEvent(QPaintEvent*)
{
    const QRect plate = plateRect();
    if (plate.isEmpty() || m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A plate 16 high gets radius 8 and round ends; one 30 high stops at 9.
    const double radius = std::min(plate.height() / 2.0, 9.0);
    QPainterPath path;
    path.addRoundedRect(QRectF(plate), radius, radius);
    painter.fillPath(path, plateColor());
    painter.setFont(font());
    painter.setPen(textColor());
    painter.drawText(textArea(rect()), textFlags, text());
}
