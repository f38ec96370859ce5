#include "meetings/NotesSymbolView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// A page with a folded corner and text lines, inside `r`.
void drawDocument(QPainter& painter, const QRectF& r)
{
    const double fold = r.width() * 0.3;
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    painter.drawPath(page);
    painter.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    painter.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
    const double inset = r.width() * 0.22;
    for (int i = 0; i < 3; ++i) {
        const double y = r.top() + r.height() * (0.45 + 0.17 * i);
        painter.drawLine(QPointF(r.left() + inset, y), QPointF(r.right() - inset, y));
    }
}

} // namespace

NotesSymbolView::NotesSymbolView(QString symbol, QSize size, ColorOf color, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size), m_color(std::move(color))
{
    setFixedSize(size);
    setAccessibleName({});
}

void NotesSymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, m_symbol, QRectF(rect()), color());
}

void NotesSymbolView::paint(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const double stroke = std::max(1.2, side / 12);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    if (symbol == QLatin1String("record.circle")) {
        const QRectF ring = square.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        painter.drawEllipse(ring);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const double dot = side * 0.26;
        painter.drawEllipse(square.center(), dot, dot);
    } else if (symbol == QLatin1String("video")) {
        // A camera body with its lens cone to the right.
        const QRectF body(square.left() + stroke / 2, square.top() + side * 0.25, side * 0.62, side * 0.5);
        painter.setBrush(color);
        painter.drawRoundedRect(body, side * 0.1, side * 0.1);
        QPainterPath cone;
        cone.moveTo(body.right() + side * 0.04, square.center().y());
        cone.lineTo(square.right() - stroke / 2, square.top() + side * 0.28);
        cone.lineTo(square.right() - stroke / 2, square.bottom() - side * 0.28);
        cone.closeSubpath();
        painter.drawPath(cone);
    } else if (symbol == QLatin1String("doc.text")) {
        const QRectF page(square.left() + side * 0.18, square.top() + stroke / 2, side * 0.64, side - stroke);
        drawDocument(painter, page);
    } else if (symbol == QLatin1String("doc.text.magnifyingglass")) {
        const QRectF page(square.left() + side * 0.1, square.top() + stroke / 2, side * 0.6, side * 0.85);
        drawDocument(painter, page);
        const QPointF lens(square.left() + side * 0.66, square.top() + side * 0.66);
        const double radius = side * 0.17;
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(lens, radius, radius);
        painter.drawLine(lens + QPointF(radius * 0.7, radius * 0.7), square.bottomRight() - QPointF(stroke, stroke));
    } else if (symbol == QLatin1String("xmark")) {
        const QRectF cross = square.adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.bottomLeft(), cross.topRight());
    }
    painter.restore();
}
