#include "blocks/VizurOvoz.h"

#include <QPainter>
#include <QVBoxLayout>

#include "theme/Theme.h"

VizurOvoz::VizurOvoz(int padding, QWidget* content, QWidget* parent) : QWidget(parent), m_content(content)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
}

void VizurOvoz::paintEvent(QPaintEvent*)
{
    // Colours are resolved at drawing time, so a theme switch needs only a repaint.
    const Appearance appearance = Theme::appearanceOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is inset by half its width so it stays inside the card.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ZezerEzudu::hairline().resolve(appearance), 1));
    painter.setBrush(ZezerEzudu::surface().resolve(appearance));
    painter.drawRoundedRect(frame, ZezerEzudu::cardRadius, ZezerEzudu::cardRadius);
}
