/*
 * Draws a small set of named symbols as vector shapes with QPainter, so no image files are
 * involved. The static paint() does the drawing for two routes: paintEvent() hands it the widget's
 * stored name and a freshly resolved colour, and icon() runs it on a transparent pixmap. Inside
 * paint() the name selects a branch, and positions are mostly fractions of the side of a square
 * centred in the given box, so a symbol keeps its proportions at different sizes. Painter state is
 * saved on entry and restored at the end, which leaves the branches and the two helpers free to
 * change pen and brush.
 */
#include "meetings/NotesSymbolView.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// A page with a folded corner and text lines, inside `r`.
void drawDocument(QPainter& painter, const QRectF& r)
{
    // The outline cuts the top right corner off by 30 % of the width, and the two short lines
    // after it draw the inner edges of the folded flap. A page 10 wide gets a fold of 3.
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
        // Rows sit at 0.45, 0.62 and 0.79 of the height, low enough to stay clear of the fold in
        // the proportions paint() uses.
        const double y = r.top() + r.height() * (0.45 + 0.17 * i);
        painter.drawLine(QPointF(r.left() + inset, y), QPointF(r.right() - inset, y));
    }
}

// A filled symbol with its mark cut out, as the system draws its ".fill" symbols.
void fillKnockedOut(QPainter& painter, const QPainterPath& shape, const QPainterPath& mark, const QColor& color)
{
    // Without a pen the edge stays exactly on the path. The changed pen and brush are left set, so
    // the caller has to restore them.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Subtracting the mark leaves a real hole: whatever lies beneath shows through, so no
    // background colour has to be known.
    painter.drawPath(shape.subtracted(mark));
}

} // namespace

// The colour callback must be callable, because color() invokes it without a check and an empty
// std::function throws. The size is fixed, so the box painted later has the size given here.
NotesSymbolView::NotesSymbolView(QString symbol, QSize size, ColorOf color, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size), m_color(std::move(color))
{
    setFixedSize(size);
    setAccessibleName({});
}

void NotesSymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is asked for at each paint rather than stored, so a repaint after a palette
    // change picks up the new one.
    paint(painter, m_symbol, QRectF(rect()), color());
}

QIcon NotesSymbolView::icon(const QString& symbol, int side, const QColor& color, const QWidget* widget)
{
    // The widget must not be null; it is used only for its pixel ratio. A side of 16 at ratio 1.5
    // gives a pixmap of 24 by 24 pixels.
    const qreal ratio = widget->devicePixelRatioF();
    QPixmap pixmap(QSize(side, side) * ratio);
    // The ratio has to be set before the painter opens. The painter then works in logical units,
    // so the box below is `side` wide and not `side * ratio`.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents; clearing it keeps the area around the symbol
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, symbol, QRectF(0, 0, side, side), color);
    // Painting must end before the pixmap is shared with the icon.
    painter.end();
    return QIcon(pixmap);
}

void NotesSymbolView::paint(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    // The largest square that fits, centred: a box of 20 by 10 at the origin gives a side of 10
    // with its left edge at 5.
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // One twelfth of the side, but at least 1.2 so small symbols stay legible. A side of 24 gives
    // 2; below 14.4 the minimum applies.
    const double stroke = std::max(1.2, side / 12);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // Branches start with an outline pen and no fill; those that need solid parts set the brush
    // themselves.
    painter.setBrush(Qt::NoBrush);

    if (symbol == QLatin1String("record.circle")) {
        // A pen paints half its width on either side of the path, so the ring is pulled in by that
        // half. With a side of 24 the ring is 22 wide and its outer edge reaches exactly 24.
        const QRectF ring = square.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        painter.drawEllipse(ring);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const double dot = side * 0.26;
        painter.drawEllipse(square.center(), dot, dot);
    } else if (symbol == QLatin1String("video")) {
        // A camera body with its lens cone to the right.
        const QRectF body(square.left() + stroke / 2, square.top() + side * 0.25, side * 0.62, side * 0.5);
        // Body and cone are filled with the pen still on, so the round joins soften their corners.
        painter.setBrush(color);
        painter.drawRoundedRect(body, side * 0.1, side * 0.1);
        QPainterPath cone;
        // The tip starts 0.04 of the side right of the body, less than one stroke width, so the
        // two painted shapes touch. With a side of 24 that is 0.96 against a stroke of 2.
        cone.moveTo(body.right() + side * 0.04, square.center().y());
        cone.lineTo(square.right() - stroke / 2, square.top() + side * 0.28);
        cone.lineTo(square.right() - stroke / 2, square.bottom() - side * 0.28);
        cone.closeSubpath();
        painter.drawPath(cone);
    } else if (symbol == QLatin1String("doc.text")) {
        const QRectF page(square.left() + side * 0.18, square.top() + stroke / 2, side * 0.64, side - stroke);
        drawDocument(painter, page);
    } else if (symbol == QLatin1String("doc.text.magnifyingglass")) {
        // Smaller than the plain page and shifted left, to leave the lower right corner to the
        // lens and its handle.
        const QRectF page(square.left() + side * 0.1, square.top() + stroke / 2, side * 0.6, side * 0.85);
        drawDocument(painter, page);
        const QPointF lens(square.left() + side * 0.66, square.top() + side * 0.66);
        const double radius = side * 0.17;
        painter.setBrush(Qt::NoBrush);
        // The lens overlaps the page and stays unfilled, so the page's lines remain visible
        // through it.
        painter.drawEllipse(lens, radius, radius);
        // 0.7 of the radius in both directions is close to cos 45°, so the handle starts on the
        // rim. It stops one stroke short of the corner.
        painter.drawLine(lens + QPointF(radius * 0.7, radius * 0.7), square.bottomRight() - QPointF(stroke, stroke));
    } else if (symbol == QLatin1String("checklist")) {
        // Three ticked rows.
        for (int i = 0; i < 3; ++i) {
            // Rows at 0.22, 0.50 and 0.78 of the side. The tick ends at 0.30 across and the row's
            // line starts at 0.40, which keeps them apart.
            const double y = square.top() + side * (0.22 + 0.28 * i);
            const double x = square.left() + side * 0.08;
            painter.drawLine(QPointF(x, y), QPointF(x + side * 0.08, y + side * 0.08));
            painter.drawLine(QPointF(x + side * 0.08, y + side * 0.08), QPointF(x + side * 0.22, y - side * 0.08));
            painter.drawLine(QPointF(square.left() + side * 0.4, y), QPointF(square.right() - stroke / 2, y));
        }
    } else if (symbol == QLatin1String("calendar.badge.plus")) {
        const QRectF page(square.left() + stroke / 2, square.top() + side * 0.14, side * 0.78, side * 0.72);
        painter.drawRoundedRect(page, side * 0.08, side * 0.08);
        painter.drawLine(QPointF(page.left(), page.top() + side * 0.2), QPointF(page.right(), page.top() + side * 0.2));
        // The two binding rings start near the top of the square and cross the page's upper edge,
        // ending 0.08 of the side inside it.
        painter.drawLine(QPointF(page.left() + side * 0.2, square.top() + stroke / 2),
                         QPointF(page.left() + side * 0.2, page.top() + side * 0.08));
        painter.drawLine(QPointF(page.right() - side * 0.2, square.top() + stroke / 2),
                         QPointF(page.right() - side * 0.2, page.top() + side * 0.08));
        // The plus spans 0.64 to 0.96 of the side both ways, so it lies over the page's lower
        // right corner.
        const QPointF plus(square.right() - side * 0.2, square.bottom() - side * 0.2);
        const double arm = side * 0.16;
        painter.drawLine(plus - QPointF(arm, 0), plus + QPointF(arm, 0));
        painter.drawLine(plus - QPointF(0, arm), plus + QPointF(0, arm));
    } else if (symbol == QLatin1String("bell.badge")) {
        QPainterPath bell;
        bell.moveTo(square.left() + side * 0.15, square.top() + side * 0.75);
        // Two mirrored curves meet at the crown. The control points next to it are at the crown's
        // own height, which makes the top smooth instead of pointed; closing the path draws the
        // rim.
        bell.cubicTo(square.left() + side * 0.3, square.top() + side * 0.6, square.left() + side * 0.2,
                     square.top() + side * 0.15, square.center().x(), square.top() + side * 0.15);
        bell.cubicTo(square.right() - side * 0.2, square.top() + side * 0.15, square.right() - side * 0.3,
                     square.top() + side * 0.6, square.right() - side * 0.15, square.top() + side * 0.75);
        bell.closeSubpath();
        painter.drawPath(bell);
        painter.drawLine(QPointF(square.center().x() - side * 0.08, square.top() + side * 0.88),
                         QPointF(square.center().x() + side * 0.08, square.top() + side * 0.88));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Filled without a pen, so the badge keeps its exact radius: it reaches from 0.74 to 0.98
        // across and stays inside the square.
        painter.drawEllipse(QPointF(square.right() - side * 0.14, square.top() + side * 0.14), side * 0.12,
                            side * 0.12);
    } else if (symbol == QLatin1String("gearshape")) {
        const QPointF c = square.center();
        for (int i = 0; i < 8; ++i) {
            // Eight teeth, 45° apart. They start on the ring's radius of 0.3, so they join the
            // circle drawn after them.
            const double a = i * 3.14159265358979 / 4;
            painter.drawLine(c + QPointF(std::cos(a), std::sin(a)) * side * 0.3,
                             c + QPointF(std::cos(a), std::sin(a)) * side * 0.46);
        }
        painter.drawEllipse(c, side * 0.3, side * 0.3);
        painter.drawEllipse(c, side * 0.1, side * 0.1);
    } else if (symbol == QLatin1String("trash")) {
        painter.drawLine(QPointF(square.left() + side * 0.12, square.top() + side * 0.22),
                         QPointF(square.right() - side * 0.12, square.top() + side * 0.22));
        painter.drawLine(QPointF(square.center().x() - side * 0.12, square.top() + side * 0.1),
                         QPointF(square.center().x() + side * 0.12, square.top() + side * 0.1));
        // Left open on purpose of the shape: the can's upper ends lie on the lid line at 0.22,
        // which already closes it. The sides narrow from 0.60 of the side at the top to 0.46 at
        // the bottom.
        QPainterPath can;
        can.moveTo(square.left() + side * 0.2, square.top() + side * 0.22);
        can.lineTo(square.left() + side * 0.27, square.bottom() - stroke / 2);
        can.lineTo(square.right() - side * 0.27, square.bottom() - stroke / 2);
        can.lineTo(square.right() - side * 0.2, square.top() + side * 0.22);
        painter.drawPath(can);
    } else if (symbol == QLatin1String("exclamationmark.triangle")) {
        QPainterPath triangle;
        triangle.moveTo(square.center().x(), square.top() + side * 0.1);
        triangle.lineTo(square.right() - stroke / 2, square.bottom() - side * 0.12);
        triangle.lineTo(square.left() + stroke / 2, square.bottom() - side * 0.12);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(square.center().x(), square.top() + side * 0.4),
                         QPointF(square.center().x(), square.top() + side * 0.62));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The dot is 1.2 strokes across, slightly wider than the bar above it, and has no pen to
        // enlarge it.
        painter.drawEllipse(QPointF(square.center().x(), square.top() + side * 0.75), stroke * 0.6, stroke * 0.6);
    } else if (symbol == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath triangle;
        // This triangle reaches the square's left and right edges, since no stroke is added
        // outside the path.
        triangle.moveTo(square.center().x(), square.top() + side * 0.06);
        triangle.lineTo(square.right(), square.bottom() - side * 0.08);
        triangle.lineTo(square.left(), square.bottom() - side * 0.08);
        triangle.closeSubpath();
        QPainterPath mark;
        // Bar and dot form one path to cut out. They must not overlap: the bar ends at 0.64 and
        // the dot begins at 0.69.
        mark.addRoundedRect(
            QRectF(square.center().x() - side * 0.05, square.top() + side * 0.34, side * 0.1, side * 0.3), side * 0.05,
            side * 0.05);
        mark.addEllipse(QPointF(square.center().x(), square.top() + side * 0.75), side * 0.06, side * 0.06);
        fillKnockedOut(painter, triangle, mark, color);
    } else if (symbol == QLatin1String("info.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(square);
        QPainterPath mark;
        mark.addRoundedRect(
            QRectF(square.center().x() - side * 0.055, square.top() + side * 0.42, side * 0.11, side * 0.36),
            side * 0.05, side * 0.05);
        mark.addEllipse(QPointF(square.center().x(), square.top() + side * 0.28), side * 0.07, side * 0.07);
        fillKnockedOut(painter, disc, mark, color);
    } else if (symbol == QLatin1String("stop.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(square);
        QPainterPath mark;
        // An inset of 0.32 on each side leaves a square hole 0.36 of the side wide, 18 for a side
        // of 50.
        mark.addRoundedRect(square.adjusted(side * 0.32, side * 0.32, -side * 0.32, -side * 0.32), side * 0.05,
                            side * 0.05);
        fillKnockedOut(painter, disc, mark, color);
    } else if (symbol == QLatin1String("xmark")) {
        const QRectF cross = square.adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.bottomLeft(), cross.topRight());
    }
    // Balances the save() at the top. The branches fall through to here; an early return in one
    // would leave the painter's state stacked.
    painter.restore();
}
