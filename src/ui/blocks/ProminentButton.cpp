/*
 * Paints a push button as a rounded accent fill with centred text, and sizes it from its own
 * smaller font.
 */
#include "blocks/ProminentButton.h"

#include <QPainter>

#include "chat/ChatTextStyles.h"
#include "theme/Theme.h"

ProminentButton::ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    QFont small = font();
    small.setPointSizeF(ChatTextStyles::callout(this).pointSizeF());
    setFont(small);
}

QSize ProminentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 10 pixels on each side and 4 above and below: text 60 wide and 16 high asks for 80 by
    // 24.
    return {metrics.size(Qt::TextShowMnemonic, text()).width() + 20, metrics.height() + 8};
}

void ProminentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::accentFill(this);
    // Chosen from the full accent before the fill is faded or darkened, so neither change affects
    // the text colour.
    const QColor ink = Theme::textOn(fill);
    if (!isEnabled())
        fill.setAlphaF(0.45f);
    else if (isDown())
        fill = fill.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setPen(ink);
    // The text is mnemonic text, as on every button: "&&" shows as "&".
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}
