#include "blocks/SegmentButton.h"

#include <QPainter>

#include "theme/Theme.h"

namespace {

constexpr double kRadius = 8;

} // namespace

SegmentButton::SegmentButton(const QString& title, Look look, QWidget* parent) : QAbstractButton(parent), m_look(look)
{
    setText(title);
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize SegmentButton::sizeHint() const
{
    QFont bold = font();
    bold.setBold(m_look.boldWhenChosen || bold.bold());
    // Wide enough for the bold title, so choosing a segment does not move the others.
    const QFontMetrics metrics(bold);
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 8};
}

QColor SegmentButton::fillColor() const
{
    // The chosen segment is filled with the accent, so it stands out from the others in either theme.
    return isChecked() ? Theme::accentFill(this) : QColor(Qt::transparent);
}

QColor SegmentButton::borderColor() const
{
    return isChecked() ? Theme::accentFill(this) : Theme::controlBorder(palette());
}

QColor SegmentButton::textColor() const
{
    if (isChecked())
        return Theme::textOn(Theme::accentFill(this));
    // The theme's disabled text for a source that cannot be chosen: dimmed, still legible.
    return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(fillColor());
    painter.drawRoundedRect(shape, kRadius, kRadius);
    QFont font = this->font();
    if (isChecked() && m_look.boldWhenChosen)
        font.setBold(true);
    painter.setFont(font);
    painter.setPen(textColor());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}
