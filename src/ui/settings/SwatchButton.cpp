/*
 * Draws a checkable swatch whose name is a child label in a layout and whose dots are painted by
 * hand above it. The layout's top margin reserves the strip for the dots, and sizeHint and
 * dotsRect work out their measures from the same constants, so all three must change together. A
 * click leaves the checked state alone; setSelected is what moves the ring.
 */
#include "settings/SwatchButton.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "settings/SettingsStyle.h"
#include "theme/Theme.h"

namespace {

constexpr int inset = 8;
constexpr int dotSpacing = 4;
constexpr int columnSpacing = 6;

} // namespace

SwatchButton::SwatchButton(const QString& name, QList<QColor> dots, int dotSize, QWidget* parent)
    : QAbstractButton(parent), m_dots(std::move(dots)), m_dotSize(dotSize)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_name = SettingsStyle::text(name, this);
    m_name->setWordWrap(false);
    QFont caption = m_name->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_name->setFont(caption);
    m_name->setAlignment(Qt::AlignHCenter);
    // Clicks on the name must reach the button beneath.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset + (m_dots.isEmpty() ? 0 : m_dotSize + columnSpacing), inset, inset);
    column->setSpacing(0);
    column->addWidget(m_name, 0, Qt::AlignHCenter);
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SwatchButton::name() const
{
    return m_name->text();
}

void SwatchButton::setDots(const QList<QColor>& dots)
{
    // The size depends on the number of dots, so only a list of the same length is accepted;
    // another is ignored.
    if (dots.size() != m_dots.size())
        return;
    m_dots = dots;
    update();
}

void SwatchButton::setSelected(bool selected)
{
    setChecked(selected);
    update();
}

QSize SwatchButton::sizeHint() const
{
    // Three dots of 14 take 3 * 14 + 2 * 4 = 50; with a label 40 wide and 12 high the button is 66
    // by 48. No dots give a width of 0, not -4.
    const int dotsWidth = int(m_dots.size()) * m_dotSize + std::max(0, int(m_dots.size()) - 1) * dotSpacing;
    const QSize label = m_name->sizeHint();
    const int height = inset * 2 + label.height() + (m_dots.isEmpty() ? 0 : m_dotSize + columnSpacing);
    return QSize(std::max(dotsWidth, label.width()) + inset * 2, height);
}

QRect SwatchButton::dotsRect() const
{
    const int w = int(m_dots.size()) * m_dotSize + std::max(0, int(m_dots.size()) - 1) * dotSpacing;
    return QRect((width() - w) / 2, inset, w, m_dotSize);
}

void SwatchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect dots = dotsRect();
    for (qsizetype i = 0; i < m_dots.size(); ++i) {
        const QRectF dot(dots.left() + i * (m_dotSize + dotSpacing), dots.top(), m_dotSize, m_dotSize);
        painter.setBrush(m_dots.at(i));
        painter.setPen(QPen(SettingsStyle::hairline(this), 0.5));
        // The outline is drawn half its pen width inside the edge, here 0.25 for 0.5, so it stays
        // within the dot's square; the frame below does the same.
        painter.drawEllipse(dot.adjusted(0.25, 0.25, -0.25, -0.25));
    }
    painter.setBrush(Qt::NoBrush);
    if (isSelected()) {
        // The ring carries the choice: the accent as a fill, 3:1 or more off the page for every accent.
        painter.setPen(QPen(Theme::accentFill(this), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    } else {
        painter.setPen(QPen(SettingsStyle::hairline(this), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}
