/*
 * Draws the settings symbols by name with painter strokes and fills, without image files. The
 * widget keeps a name and a colour source, and its paint event passes them to the paint routine,
 * which hasDrawing also uses to learn whether a name is known. Shapes are placed as fractions of
 * the largest centred square, so they scale with the area. One chain of comparisons picks the
 * shape; some names go on to NotesSymbolView, and an unknown one becomes a dot. The painter's
 * state is saved at the start and restored on each way out.
 */
#include "settings/SettingsSymbolView.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "meetings/NotesSymbolView.h"

namespace {

// Turns fractions into a position: (0, 0) is the top left of r and (1, 1) the bottom right. With r
// starting at 10 and 20 wide, x = 0.25 gives 15.
QPointF at(const QRectF& r, double x, double y)
{
    return QPointF(r.left() + r.width() * x, r.top() + r.height() * y);
}

// Width and height are fractions of r too, not the far corner: x = 0.06 with w = 0.88 ends at
// 0.94.
QRectF box(const QRectF& r, double x, double y, double w, double h)
{
    return QRectF(r.left() + r.width() * x, r.top() + r.height() * y, r.width() * w, r.height() * h);
}

// A path through points given as fractions of r, back to the first one when closed.
QPainterPath polyline(const QRectF& r, std::initializer_list<QPointF> points, bool closed)
{
    QPainterPath path;
    for (const QPointF& point : points) {
        // The path has no elements only before the first point, which therefore starts it; an
        // empty list gives an empty path.
        if (path.elementCount() == 0)
            path.moveTo(at(r, point.x(), point.y()));
        else
            path.lineTo(at(r, point.x(), point.y()));
    }
    if (closed)
        path.closeSubpath();
    return path;
}

// A plus sign whose arms are `radius` long, drawn with the painter's current pen; without a pen
// nothing would show.
void star(QPainter& painter, QPointF centre, double radius)
{
    painter.drawLine(centre - QPointF(radius, 0), centre + QPointF(radius, 0));
    painter.drawLine(centre - QPointF(0, radius), centre + QPointF(0, radius));
}

} // namespace

SettingsSymbolView::SettingsSymbolView(QString symbol, int side, ColorOf color, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(std::move(color))
{
    setFixedSize(side, side);
    // Clicks pass through to the widget underneath, so a symbol lying on a button does not swallow
    // them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingsSymbolView::setSymbol(const QString& symbol)
{
    // An unchanged name costs no repaint.
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

// Unlike setSymbol, this repaints without comparing the old and new value.
void SettingsSymbolView::setColor(ColorOf color)
{
    m_color = std::move(color);
    update();
}

void SettingsSymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, m_symbol, QRectF(rect()), color());
}

// Draws into a throwaway image and keeps only paint's answer, so there is no second list of names
// to keep in step. The image is declared before the painter and so outlives it, as Qt requires of
// a paint device.
bool SettingsSymbolView::hasDrawing(const QString& symbol)
{
    QImage scratch(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    return paint(painter, symbol, QRectF(scratch.rect()), Qt::black);
}

// Returns true when the name has a branch and false when the fallback dot was drawn. The caller
// gets its painter back with the pen, brush and hints it had before.
bool SettingsSymbolView::paint(QPainter& painter, const QString& symbol, const QRectF& area, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(area.width(), area.height());
    // The largest square centred in the area: an area of 40 by 24 at the origin gives a side of 24
    // starting at x = 8, y = 0.
    const QRectF r(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    // The line grows with the symbol but not below 1.2: a side of 22 gives 2, while a side of 11
    // would give 1 and is raised to 1.2.
    const double stroke = std::max(1.2, side / 11);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half of an outline's width falls outside its path, so this inset leaves another half stroke
    // free at the edge.
    const QRectF inner = r.adjusted(stroke, stroke, -stroke, -stroke);

    if (symbol == QLatin1String("circle")) {
        painter.drawEllipse(inner);
    } else if (symbol == QLatin1String("checkmark.circle.fill")) {
        // A filled disc with the check cut out of it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Inset by half a stroke, the disc has the same outer size as the "circle" ring, whose
        // path is inset by a full stroke but drawn with half a stroke outside it.
        painter.drawEllipse(r.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
        // The check is painted in white over the disc, independent of `color` and of the
        // background.
        QPen cut(Qt::white, stroke * 1.1);
        cut.setCapStyle(Qt::RoundCap);
        cut.setJoinStyle(Qt::RoundJoin);
        painter.setPen(cut);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(polyline(r, {{0.29, 0.52}, {0.44, 0.67}, {0.72, 0.36}}, false));
    } else if (symbol == QLatin1String("keyboard")) {
        painter.drawRoundedRect(box(r, 0.06, 0.24, 0.88, 0.52), side * 0.08, side * 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const double key = 0.08;
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 5; ++col)
                painter.drawRect(box(r, 0.2 + col * 0.14, 0.36 + row * 0.13, key, key));
        }
        painter.drawRect(box(r, 0.3, 0.62, 0.4, 0.08));
    } else if (symbol == QLatin1String("largecircle.fill.circle")) {
        painter.drawEllipse(inner);
        // With the pen still on, the dot would grow by half a stroke on each side and narrow the
        // gap to the ring.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Fractions of `inner` here, not of r, so the dot is half as wide as the ring and shares
        // its centre.
        painter.drawEllipse(box(inner, 0.25, 0.25, 0.5, 0.5));
    } else if (symbol == QLatin1String("paintbrush")) {
        painter.drawLine(at(r, 0.85, 0.12), at(r, 0.45, 0.55));
        painter.setBrush(color);
        QPainterPath tip;
        tip.moveTo(at(r, 0.48, 0.52));
        // Two curves run from the handle's end to the point at (0.14, 0.88) and back, so the
        // outline ends where it began.
        tip.cubicTo(at(r, 0.30, 0.45), at(r, 0.15, 0.60), at(r, 0.14, 0.88));
        tip.cubicTo(at(r, 0.40, 0.88), at(r, 0.55, 0.72), at(r, 0.48, 0.52));
        painter.drawPath(tip);
    } else if (symbol == QLatin1String("pawprint")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(box(r, 0.28, 0.48, 0.44, 0.40));
        // This overload takes a centre and two radii, so a toe is 0.18 of the side wide and 0.22
        // high.
        for (const QPointF& toe : {at(r, 0.16, 0.40), at(r, 0.36, 0.20), at(r, 0.64, 0.20), at(r, 0.84, 0.40)})
            painter.drawEllipse(toe, side * 0.09, side * 0.11);
    } else if (symbol == QLatin1String("circle.lefthalf.filled")) {
        painter.drawEllipse(inner);
        painter.setBrush(color);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: starting
        // at 90 degrees and spanning 180 covers the left half. The arcs below use the same units.
        painter.drawPie(inner, 90 * 16, 180 * 16);
    } else if (symbol == QLatin1String("paintpalette")) {
        QPainterPath palette;
        palette.addEllipse(inner);
        painter.drawPath(palette);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const QPointF& dot : {at(r, 0.32, 0.38), at(r, 0.52, 0.28), at(r, 0.70, 0.42)})
            painter.drawEllipse(dot, side * 0.07, side * 0.07);
    } else if (symbol == QLatin1String("power")) {
        painter.drawArc(box(r, 0.15, 0.18, 0.70, 0.70), 120 * 16, -240 * 16);
        painter.drawLine(at(r, 0.5, 0.10), at(r, 0.5, 0.50));
    } else if (symbol == QLatin1String("theatermasks")) {
        painter.drawRoundedRect(box(r, 0.08, 0.12, 0.52, 0.56), side * 0.18, side * 0.18);
        painter.drawRoundedRect(box(r, 0.40, 0.32, 0.52, 0.56), side * 0.18, side * 0.18);
        // A negative span runs clockwise through the lower half and gives a smile; the positive
        // span on the second mask follows the upper half and gives a frown.
        painter.drawArc(box(r, 0.22, 0.40, 0.24, 0.14), 0, -180 * 16);
        painter.drawArc(box(r, 0.54, 0.70, 0.24, 0.14), 0, 180 * 16);
    } else if (symbol == QLatin1String("photo.on.rectangle.angled")) {
        painter.drawRoundedRect(box(r, 0.10, 0.20, 0.80, 0.62), side * 0.08, side * 0.08);
        // Y grows downwards, so 0.50 and 0.56 are the two peaks and 0.66 is the dip between them.
        painter.drawPath(polyline(r, {{0.16, 0.76}, {0.40, 0.50}, {0.56, 0.66}, {0.68, 0.56}, {0.84, 0.76}}, false));
        painter.setBrush(color);
        painter.drawEllipse(at(r, 0.68, 0.36), side * 0.05, side * 0.05);
    } else if (symbol == QLatin1String("moon.stars")) {
        QPainterPath moon;
        moon.addEllipse(box(r, 0.10, 0.22, 0.62, 0.62));
        QPainterPath bite;
        bite.addEllipse(box(r, 0.30, 0.10, 0.56, 0.56));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The second ellipse is shifted up and to the right, so what is left is a crescent on the
        // lower left.
        painter.drawPath(moon.subtracted(bite));
        // The stars consist of lines only, so the pen taken off for the moon has to come back.
        painter.setPen(pen);
        star(painter, at(r, 0.78, 0.22), side * 0.08);
        star(painter, at(r, 0.86, 0.52), side * 0.05);
    } else if (symbol == QLatin1String("clock.badge")) {
        painter.drawEllipse(box(r, 0.08, 0.14, 0.74, 0.74));
        // Both hands start at the centre of the dial: 0.08 + 0.74 / 2 = 0.45 and 0.14 + 0.74 / 2 =
        // 0.51.
        painter.drawLine(at(r, 0.45, 0.51), at(r, 0.45, 0.30));
        painter.drawLine(at(r, 0.45, 0.51), at(r, 0.60, 0.60));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at(r, 0.82, 0.18), side * 0.12, side * 0.12);
    } else if (symbol == QLatin1String("link")) {
        painter.save();
        painter.translate(r.center());
        // Negative angles turn anticlockwise, so the two links, laid out along a horizontal line,
        // rise to the right.
        painter.rotate(-45);
        const double w = side * 0.42;
        const double h = side * 0.26;
        // Around the centre, the first link spans -0.36 to 0.06 of the side and the second -0.06
        // to 0.36, so they overlap by 0.12. The radius of half the height makes the ends fully
        // round.
        painter.drawRoundedRect(QRectF(-w + side * 0.06, -h / 2, w, h), h / 2, h / 2);
        painter.drawRoundedRect(QRectF(-side * 0.06, -h / 2, w, h), h / 2, h / 2);
        painter.restore();
    } else if (symbol == QLatin1String("brain.head.profile")) {
        QPainterPath head;
        // The outline begins and ends at height 0.92 and is not closed, which leaves the neck open
        // at the bottom.
        head.moveTo(at(r, 0.30, 0.92));
        head.lineTo(at(r, 0.30, 0.72));
        head.cubicTo(at(r, 0.05, 0.55), at(r, 0.15, 0.08), at(r, 0.55, 0.10));
        head.cubicTo(at(r, 0.85, 0.12), at(r, 0.90, 0.40), at(r, 0.88, 0.50));
        head.lineTo(at(r, 0.95, 0.62));
        head.lineTo(at(r, 0.86, 0.66));
        head.lineTo(at(r, 0.84, 0.80));
        head.lineTo(at(r, 0.65, 0.80));
        head.lineTo(at(r, 0.65, 0.92));
        painter.drawPath(head);
    } else if (symbol == QLatin1String("brain")) {
        // The halves overlap between 0.46 and 0.54, so their outlines cross in the middle.
        painter.drawEllipse(box(r, 0.10, 0.16, 0.44, 0.68));
        painter.drawEllipse(box(r, 0.46, 0.16, 0.44, 0.68));
        painter.drawLine(at(r, 0.30, 0.40), at(r, 0.38, 0.50));
        painter.drawLine(at(r, 0.70, 0.40), at(r, 0.62, 0.50));
    } else if (symbol == QLatin1String("eye") || symbol == QLatin1String("eye.slash")) {
        QPainterPath lid;
        lid.moveTo(at(r, 0.06, 0.50));
        // The curve goes only half the way to its control point: with the corners at 0.50 and the
        // control at 0.08, the lid peaks at 0.29.
        lid.quadTo(at(r, 0.50, 0.08), at(r, 0.94, 0.50));
        lid.quadTo(at(r, 0.50, 0.92), at(r, 0.06, 0.50));
        painter.drawPath(lid);
        painter.setBrush(color);
        painter.drawEllipse(r.center(), side * 0.11, side * 0.11);
        if (symbol == QLatin1String("eye.slash"))
            painter.drawLine(at(r, 0.14, 0.12), at(r, 0.86, 0.88));
    } else if (symbol == QLatin1String("hand.raised")) {
        painter.drawRoundedRect(box(r, 0.22, 0.44, 0.54, 0.48), side * 0.16, side * 0.16);
        for (const QPointF& finger :
             {QPointF(0.30, 0.20), QPointF(0.43, 0.10), QPointF(0.56, 0.10), QPointF(0.69, 0.20)})
            painter.drawLine(at(r, finger.x(), 0.48), at(r, finger.x(), finger.y()));
        painter.drawLine(at(r, 0.76, 0.66), at(r, 0.90, 0.46));
    } else if (symbol == QLatin1String("clock.arrow.circlepath")) {
        const QRectF ring = box(r, 0.14, 0.14, 0.72, 0.72);
        // From 120 degrees the arc runs 300 degrees round to 60, which leaves a gap of 60 degrees
        // at the top.
        painter.drawArc(ring, 120 * 16, 300 * 16);
        painter.drawLine(r.center(), at(r, 0.50, 0.30));
        painter.drawLine(r.center(), at(r, 0.64, 0.58));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        const double a = side * 0.11;
        // This is where the arc starts: 120 degrees on a radius of 0.36 lies at x = 0.5 - 0.18 =
        // 0.32 and y = 0.5 - 0.31 = 0.19. Moving the ring or its start angle means moving this
        // point as well.
        const QPointF tip = at(r, 0.32, 0.19);
        painter.drawPolygon(QPolygonF{tip + QPointF(-a, -a / 2), tip + QPointF(a / 2, -a), tip + QPointF(0, a)});
    } else if (symbol == QLatin1String("lock.shield")) {
        QPainterPath shield;
        shield.moveTo(at(r, 0.50, 0.06));
        shield.lineTo(at(r, 0.88, 0.20));
        shield.cubicTo(at(r, 0.88, 0.60), at(r, 0.70, 0.82), at(r, 0.50, 0.94));
        shield.cubicTo(at(r, 0.30, 0.82), at(r, 0.12, 0.60), at(r, 0.12, 0.20));
        // Closing draws the last edge, from the left shoulder at (0.12, 0.20) back up to the top.
        shield.closeSubpath();
        painter.drawPath(shield);
        // The upper half of this box ends at 0.30 + 0.11 = 0.41, so the shackle meets the lock
        // body that starts at 0.42.
        painter.drawArc(box(r, 0.40, 0.30, 0.20, 0.22), 0, 180 * 16);
        painter.setBrush(color);
        painter.drawRect(box(r, 0.36, 0.42, 0.28, 0.22));
    } else if (symbol == QLatin1String("arrow.triangle.2.circlepath")) {
        const QRectF ring = box(r, 0.16, 0.16, 0.68, 0.68);
        // The arcs cover 30 to 170 and 210 to 350 degrees; the two gaps of 40 degrees, at the left
        // and right, hold the arrowheads.
        painter.drawArc(ring, 30 * 16, 140 * 16);
        painter.drawArc(ring, 210 * 16, 140 * 16);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        const double a = side * 0.12;
        QPolygonF top{at(r, 0.84, 0.40) + QPointF(-a, -a / 2), at(r, 0.84, 0.40) + QPointF(a, -a / 2),
                      at(r, 0.84, 0.40) + QPointF(0, a)};
        // The same head turned by 180 degrees: the right one points down and this one points up,
        // so both follow the ring clockwise.
        QPolygonF bottom{at(r, 0.16, 0.60) + QPointF(-a, a / 2), at(r, 0.16, 0.60) + QPointF(a, a / 2),
                         at(r, 0.16, 0.60) + QPointF(0, -a)};
        painter.drawPolygon(top);
        painter.drawPolygon(bottom);
    } else if (symbol == QLatin1String("graduationcap")) {
        painter.drawPath(polyline(r, {{0.50, 0.18}, {0.94, 0.38}, {0.50, 0.58}, {0.06, 0.38}}, true));
        // From 180 degrees a positive span passes through the bottom, so only the cap's lower
        // curve appears under the board.
        painter.drawArc(box(r, 0.24, 0.30, 0.52, 0.50), 180 * 16, 180 * 16);
        painter.drawLine(at(r, 0.86, 0.42), at(r, 0.86, 0.72));
    } else if (symbol == QLatin1String("calendar")) {
        painter.drawRoundedRect(box(r, 0.10, 0.16, 0.80, 0.74), side * 0.10, side * 0.10);
        painter.drawLine(at(r, 0.10, 0.36), at(r, 0.90, 0.36));
        // The two binding marks run from 0.08 to 0.22 and so cross the page's top edge at 0.16.
        painter.drawLine(at(r, 0.32, 0.08), at(r, 0.32, 0.22));
        painter.drawLine(at(r, 0.68, 0.08), at(r, 0.68, 0.22));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const QPointF& day : {at(r, 0.32, 0.56), at(r, 0.50, 0.56), at(r, 0.68, 0.56), at(r, 0.32, 0.74)})
            painter.drawEllipse(day, side * 0.05, side * 0.05);
    } else if (symbol == QLatin1String("camera.viewfinder")) {
        for (const auto& [x, y] :
             {std::pair{0.08, 0.08}, std::pair{0.92, 0.08}, std::pair{0.08, 0.92}, std::pair{0.92, 0.92}}) {
            const QPointF corner = at(r, x, y);
            // The sign turns the arm inwards: from 0.08 it reaches 0.28, and from 0.92 it goes
            // back to 0.72. dy does the same vertically.
            const double dx = (x < 0.5 ? 1 : -1) * side * 0.2;
            const double dy = (y < 0.5 ? 1 : -1) * side * 0.2;
            painter.drawLine(corner, corner + QPointF(dx, 0));
            painter.drawLine(corner, corner + QPointF(0, dy));
        }
        painter.drawRoundedRect(box(r, 0.26, 0.36, 0.48, 0.34), side * 0.06, side * 0.06);
        // The camera body spans 0.36 to 0.70, so its middle is 0.53; the shift of 0.03 centres the
        // lens on the body, not on the square.
        painter.drawEllipse(r.center() + QPointF(0, side * 0.03), side * 0.09, side * 0.09);
        painter.drawLine(at(r, 0.42, 0.36), at(r, 0.46, 0.30));
        painter.drawLine(at(r, 0.46, 0.30), at(r, 0.58, 0.30));
    } else if (symbol == QLatin1String("clock")) {
        painter.drawEllipse(inner);
        painter.drawLine(r.center(), at(r, 0.50, 0.24));
        painter.drawLine(r.center(), at(r, 0.68, 0.62));
    } else if (symbol == QLatin1String("folder")) {
        painter.drawPath(
            polyline(r, {{0.08, 0.82}, {0.08, 0.20}, {0.38, 0.20}, {0.46, 0.30}, {0.92, 0.30}, {0.92, 0.82}}, true));
        painter.drawLine(at(r, 0.08, 0.42), at(r, 0.92, 0.42));
    } else if (symbol == QLatin1String("calendar.day.timeline.left")) {
        painter.drawLine(at(r, 0.16, 0.08), at(r, 0.16, 0.92));
        painter.drawRoundedRect(box(r, 0.34, 0.14, 0.56, 0.30), side * 0.06, side * 0.06);
        // The second block is a fill without an outline, so it keeps exactly the size of its box.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(box(r, 0.34, 0.56, 0.42, 0.30), side * 0.06, side * 0.06);
    } else if (symbol == QLatin1String("internaldrive")) {
        painter.drawRoundedRect(box(r, 0.06, 0.28, 0.88, 0.44), side * 0.10, side * 0.10);
        painter.drawLine(at(r, 0.06, 0.56), at(r, 0.94, 0.56));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at(r, 0.78, 0.42), side * 0.05, side * 0.05);
    } else if (symbol == QLatin1String("stethoscope")) {
        QPainterPath tubes;
        tubes.moveTo(at(r, 0.16, 0.08));
        tubes.lineTo(at(r, 0.16, 0.36));
        tubes.cubicTo(at(r, 0.16, 0.62), at(r, 0.56, 0.62), at(r, 0.56, 0.36));
        tubes.lineTo(at(r, 0.56, 0.08));
        // A second piece of the same path: it starts at the lowest point of the U above, about
        // (0.36, 0.56), and ends at 0.72, the lower edge of the chest piece centred at 0.62 with a
        // radius of 0.10.
        tubes.moveTo(at(r, 0.36, 0.56));
        tubes.cubicTo(at(r, 0.36, 0.96), at(r, 0.80, 0.96), at(r, 0.80, 0.72));
        painter.drawPath(tubes);
        painter.drawEllipse(at(r, 0.80, 0.62), side * 0.10, side * 0.10);
    } else if (symbol == QLatin1String("gearshape.2")) {
        // Restored before the hand-over, so NotesSymbolView gets the caller's painter state and
        // not the pen and hints set here. The early return is needed because the restore at the
        // end would then have no matching save.
        painter.restore();
        NotesSymbolView::paint(painter, QStringLiteral("gearshape"), r, color);
        return true;
    } else if (symbol == QLatin1String("checklist") || symbol == QLatin1String("bell.badge") ||
               symbol == QLatin1String("gearshape") || symbol == QLatin1String("video") ||
               symbol == QLatin1String("trash") || symbol == QLatin1String("xmark")) {
        // These names are drawn by NotesSymbolView under the same name. Its result is not looked
        // at, so a name listed here counts as drawn.
        painter.restore();
        NotesSymbolView::paint(painter, symbol, r, color);
        return true;
    } else {
        // An unknown name still leaves a visible dot, while the false below lets hasDrawing tell
        // it from a real symbol.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(r.center(), side * 0.18, side * 0.18);
        painter.restore();
        return false;
    }
    // Matches the save at the top for the branches that did not return early; a new branch that
    // returns by itself must restore first.
    painter.restore();
    return true;
}
