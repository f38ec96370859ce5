/*
 * Shows a label's text as one elided line without changing the stored text. Measuring, drawing and
 * the tool tip all work on oneLine(text()), so they agree on what the line is. shownText() cuts it
 * to the current width; paintEvent() draws that result and event() compares it with the full line
 * to decide whether a tip is needed.
 */
#include "settings/OneLineLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace {

// Line breaks would make a second line: they read as spaces.
QString oneLine(const QString& text)
{
    QString line = text;
    // Each character is replaced on its own, so "a\r\nb" becomes "a", two spaces, "b".
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

} // namespace

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored makes layouts disregard the width hint, so a long text cannot push its row wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize OneLineLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(oneLine(text())), fontMetrics().height()) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize OneLineLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")), fontMetrics().height()) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QString OneLineLabel::shownText() const
{
    return fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, contentsRect().width());
}

bool OneLineLabel::event(QEvent* event)
{
    // A tool tip set by the owner takes precedence and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString line = oneLine(text());
        if (shownText() != line)
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), line, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void OneLineLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}
