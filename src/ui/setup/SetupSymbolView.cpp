/*
 * Draws small symbols as vector shapes, so they scale to whatever square they are given. The
 * widget holds a name and a colour function; each repaint calls that function and passes the
 * resulting colour to the static paint, which keeps no state and can also draw on another painter.
 * Names without a shape here go on to SettingsSymbolView.
 */
#include "setup/SetupSymbolView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

#include "settings/SettingsSymbolView.h"

SetupSymbolView::SetupSymbolView(QString symbol, int side, ColorOf color, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(std::move(color))
{
    setFixedSize(side, side);
    // Clicks pass through to the widget underneath, so a symbol placed on a clickable parent
    // doesn't block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The colour function must be callable, since color() invokes it without a check at the next
// repaint.
void SetupSymbolView::setSymbol(const QString& symbol, ColorOf color)
{
    m_symbol = symbol;
    m_color = std::move(color);
    update();
}

void SetupSymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, m_symbol, QRectF(rect()), color());
}

void SetupSymbolView::paint(QPainter& painter, const QString& symbol, const QRectF& area, const QColor& color)
{
    const double side = std::min(area.width(), area.height());
    // The largest centred square: a 40 by 20 area gives side 20, starting 10 in from the left.
    const QRectF r(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    // Proportional to the side but never under 1.2: side 22 gives 2, while side 11 would give 1
    // and is raised.
    const double stroke = std::max(1.2, side / 11);
    const auto at = [&r](double x, double y) { return QPointF(r.left() + r.width() * x, r.top() + r.height() * y); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);

    if (symbol == QLatin1String("checkmark.circle.fill")) {
        // A filled disc with the check cut out of it.
        QPainterPath disc;
        disc.addEllipse(r.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(disc);
        QPen cut(Qt::white, stroke * 1.1);
        cut.setCapStyle(Qt::RoundCap);
        cut.setJoinStyle(Qt::RoundJoin);
        painter.setPen(cut);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QList<QPointF>{at(0.29, 0.52), at(0.44, 0.67), at(0.72, 0.36)});
    } else if (symbol == QLatin1String("camera.viewfinder")) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Four corners, then the camera inside them.
        const double a = 0.1;
        const double b = 0.9;
        // Each corner arm spans 0.1 to 0.25 of the side; 1 - c mirrors it to 0.75 to 0.9.
        const double c = 0.25;
        painter.drawPolyline(QList<QPointF>{at(a, c), at(a, a), at(c, a)});
        painter.drawPolyline(QList<QPointF>{at(1 - c, a), at(b, a), at(b, c)});
        painter.drawPolyline(QList<QPointF>{at(b, 1 - c), at(b, b), at(1 - c, b)});
        painter.drawPolyline(QList<QPointF>{at(c, b), at(a, b), at(a, 1 - c)});
        painter.drawRoundedRect(QRectF(at(0.3, 0.38), at(0.7, 0.68)), side * 0.04, side * 0.04);
        painter.drawEllipse(QRectF(at(0.43, 0.45), at(0.57, 0.59)));
    } else if (symbol == QLatin1String("keyboard")) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(at(0.06, 0.24), at(0.94, 0.76)), side * 0.08, side * 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const double key = side * 0.08;
        for (int row = 0; row < 2; ++row) {
            // The fifth key starts at 0.2 + 4 * 0.14 = 0.76 and ends at 0.84, inside the body's
            // edge at 0.94.
            for (int col = 0; col < 5; ++col)
                painter.drawRect(QRectF(at(0.2 + col * 0.14, 0.36 + row * 0.13), QSizeF(key, key)));
        }
        painter.drawRect(QRectF(at(0.3, 0.62), at(0.7, 0.62 + 0.08)));
    } else {
        // Restored before handing over, so the other painter starts from the caller's state; the
        // return then avoids a second, unmatched restore.
        painter.restore();
        SettingsSymbolView::paint(painter, symbol, area, color);
        return;
    }
    painter.restore();
}
