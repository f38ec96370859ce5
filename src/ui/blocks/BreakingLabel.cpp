#include "blocks/BreakingLabel.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

BreakingLabel::BreakingLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setWholeText(text);
}

void BreakingLabel::setWholeText(const QString& text)
{
    m_whole = text;
    fit();
}

QString BreakingLabel::broken(const QString& text, const QFont& font, int width)
{
    if (width <= 0 || text.isEmpty())
        return text;
    // Laid out as the label lays it out: a line break ends a line.
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QTextBoundaryFinder opportunities(QTextBoundaryFinder::Line, text);
    QList<qsizetype> breaks;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const qsizetype end = line.textStart() + line.textLength();
        if (end <= 0 || end >= text.size())
            continue;
        opportunities.setPosition(end);
        // Where the text may break anyway, the label's own wrapping breaks it.
        if (!opportunities.isAtBoundary())
            breaks.append(end);
    }
    layout.endLayout();
    QString shown = text;
    for (auto at = breaks.crbegin(); at != breaks.crend(); ++at)
        shown.insert(*at, QLatin1Char('\n'));
    return shown;
}

int BreakingLabel::lineWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return width - margins.left() - margins.right() - 2 * margin();
}

QSize BreakingLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("MMMM"));
    return {least + margins.left() + margins.right() + 2 * margin(), QLabel::minimumSizeHint().height()};
}

int BreakingLabel::heightForWidth(int width) const
{
    if (width == this->width())
        return QLabel::heightForWidth(width);
    // Another width: measured on the text as it would be broken there.
    const QString shown = broken(m_whole, font(), lineWidth(width));
    const QRect bounds =
        fontMetrics().boundingRect(QRect(0, 0, std::max(1, lineWidth(width)), 1 << 20), Qt::TextWordWrap, shown);
    const QMargins margins = contentsMargins();
    return bounds.height() + margins.top() + margins.bottom() + 2 * margin();
}

void BreakingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void BreakingLabel::fit()
{
    // Not laid out yet: the whole text until the label has a width.
    if (!testAttribute(Qt::WA_Resized) && !isVisible()) {
        if (text() != m_whole)
            setText(m_whole);
        return;
    }
    // The label measures its text its own way: narrower lines until it agrees that every one fits.
    for (int width = lineWidth(this->width()); width > 0; width -= 4) {
        const QString shown = broken(m_whole, font(), width);
        if (shown != text())
            setText(shown);
        if (QLabel::minimumSizeHint().width() <= this->width())
            return;
    }
}
