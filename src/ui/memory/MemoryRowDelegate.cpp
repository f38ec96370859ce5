/*
 * Measures and paints the rows of a tree view by hand. Sizing and painting both go through
 * layout(), which turns a row and a rectangle into a box for each part and a total height, so the
 * two follow the same arithmetic. sizeHint() asks the model for a kept height first and runs
 * layout() only when there is none, while paint() lays the row out each time and leans on the
 * cached text and button sizes. Those caches depend on the fonts, so the functions that read them
 * call makeFonts() first, which empties them when the view's font has changed.
 */
#include "memory/MemoryRowDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>

#include <algorithm>

#include "memory/MemoryListModel.h"
#include "theme/Theme.h"

namespace {

constexpr int kSideMargin = 14;
constexpr int kGap = 8;
constexpr int kButtonGap = 6;
constexpr int kChevronWidth = 10;
constexpr int kDisclosureWidth = 14;
constexpr int kDetailIndent = 22;
constexpr int kHeadingTop = 14;

// Shared by measuring and drawing, so that text breaks into the same lines in both.
const int kWrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

// Relies on caption2 being the last style; one added after it would get no font and would shift
// fontIndex() into the bold half.
constexpr int kStyles = int(MemoryRow::TextStyle::caption2) + 1;
// Measured texts kept at most; past it the cache starts over.
constexpr qsizetype kMaxMeasuredTexts = 16384;

} // namespace

// The view is also the QObject parent and so deletes the delegate; the model is only borrowed.
MemoryRowDelegate::MemoryRowDelegate(QTreeView* view, MemoryListModel* model)
    : QStyledItemDelegate(view), m_view(view), m_model(model)
{
}

// Counts the ancestors: a top-level row gives 0, and the detail of an expandable row under a
// heading gives 2.
int MemoryRowDelegate::depthOf(const QModelIndex& index)
{
    int depth = 0;
    for (QModelIndex at = index.parent(); at.isValid(); at = at.parent())
        ++depth;
    return depth;
}

// Fills m_fonts with the regular styles first and then the bold ones, the order fontIndex()
// computes.
void MemoryRowDelegate::makeFonts() const
{
    const QFont& viewFont = m_view->font();
    // The emptiness test covers the first call, when the stored font could already equal the
    // view's.
    if (!m_fonts.isEmpty() && m_fontsMadeFrom == viewFont)
        return;
    m_fontsMadeFrom = viewFont;
    m_fonts.clear();
    // Both caches hold sizes measured with the old fonts, and their keys hold a text or a font
    // index, not the font itself, so they must go together with the fonts.
    m_buttonSizes.clear();
    m_textHeights.clear();
    // A font sized in pixels reports a point size of -1, so the smaller styles then scale from 10:
    // caption becomes 8.5 points. Body and headline keep the view's own size.
    const double base = viewFont.pointSizeF() > 0 ? viewFont.pointSizeF() : 10.0;
    for (int bold = 0; bold < 2; ++bold) {
        for (int style = 0; style < kStyles; ++style) {
            QFont font = viewFont;
            switch (MemoryRow::TextStyle(style)) {
            case MemoryRow::TextStyle::body:
                break;
            case MemoryRow::TextStyle::headline:
                font.setWeight(QFont::DemiBold);
                break;
            case MemoryRow::TextStyle::callout:
                font.setPointSizeF(base * 0.95);
                break;
            case MemoryRow::TextStyle::caption:
                font.setPointSizeF(base * 0.85);
                break;
            case MemoryRow::TextStyle::caption2:
                font.setPointSizeF(base * 0.78);
                break;
            }
            // Applied after the switch, so bold replaces the headline's DemiBold weight.
            if (bold)
                font.setWeight(QFont::Bold);
            m_fonts.append(font);
        }
    }
}

// With five styles, regular caption is 3 and bold caption is 5 + 3 = 8.
int MemoryRowDelegate::fontIndex(MemoryRow::TextStyle style, bool bold)
{
    return (bold ? kStyles : 0) + int(style);
}

QFont MemoryRowDelegate::font(MemoryRow::TextStyle style, bool bold) const
{
    makeFonts();
    return m_fonts[fontIndex(style, bold)];
}

// Looks the height up by text, font, width and line limit, and measures only on a miss. Empty text
// takes no height at all, not one blank line.
int MemoryRowDelegate::wrappedHeight(MemoryRow::TextStyle style, bool bold, int width, const QString& text,
                                     int lineLimit) const
{
    if (text.isEmpty())
        return 0;
    // Must come before the lookup, because it may empty the cache.
    makeFonts();
    width = std::max(width, 1);
    const TextKey key{text, fontIndex(style, bold), width, lineLimit};
    if (const auto known = m_textHeights.constFind(key); known != m_textHeights.cend())
        return *known;
    const QFontMetrics metrics(m_fonts[key.font]);
    // The rectangle is tall enough not to limit the text, so the result is the full wrapped
    // height.
    int height = metrics.boundingRect(QRect(0, 0, width, 1 << 20), kWrap, text).height();
    // With a limit of 2 and a line spacing of 15, a text 60 high is cut to 30, and one 15 high
    // stays 15.
    if (lineLimit > 0)
        height = std::min(height, lineLimit * metrics.lineSpacing());
    if (m_textHeights.size() >= kMaxMeasuredTexts)
        m_textHeights.clear();
    m_textHeights.insert(key, height);
    return height;
}

// The text alone is enough as a key: buttons are all measured in the regular callout font, and
// their style changes only the colour.
QSize MemoryRowDelegate::buttonSize(const MemoryRowButton& button) const
{
    makeFonts();
    if (const auto known = m_buttonSizes.constFind(button.text); known != m_buttonSizes.cend())
        return *known;
    const QFontMetrics metrics(m_fonts[fontIndex(MemoryRow::TextStyle::callout, false)]);
    const QSize size(metrics.horizontalAdvance(button.text) + 20, metrics.height() + 8);
    m_buttonSizes.insert(button.text, size);
    return size;
}

int MemoryRowDelegate::rowWidth() const
{
    return m_view->viewport()->width();
}

// Places the trailing parts first, working inwards from the right edge, then gives the leading
// texts the width that is left. The height of `rect` is not read, which lets sizeHint() pass 0.
// Vertical positions of the controls wait until the text height is known.
MemoryRowDelegate::Geometry MemoryRowDelegate::layout(const MemoryRow& row, const QRect& rect, int) const
{
    Geometry g;
    const bool heading = row.kind == MemoryRow::Kind::heading;
    const int top = rect.top() + (heading ? kHeadingTop : row.padding);
    int left = rect.left() + kSideMargin;
    int right = rect.right() - kSideMargin;
    if (row.kind == MemoryRow::Kind::detail)
        left += kDetailIndent;
    if (row.expandable) {
        g.disclosure = QRect(left, top, kDisclosureWidth, QFontMetrics(font(row.titleStyle)).height());
        left += kDisclosureWidth + 4;
    }

    // Trailing side, from the right edge inwards: buttons, chevron, trailing text.
    QList<QSize> sizes;
    // Holds the button widths plus the gaps between them: 60 and 70 wide give 60 + 6 + 70 = 136.
    int buttonsWidth = 0;
    for (const MemoryRowButton& button : row.buttons) {
        sizes.append(buttonSize(button));
        buttonsWidth += sizes.last().width() + (sizes.size() > 1 ? kButtonGap : 0);
    }
    // QRect's right edge is inclusive, hence the + 1. With right at 385 and 136 of buttons, x is
    // 250; the buttons cover 250 to 309 and 316 to 385, ending exactly on the edge.
    int x = right - buttonsWidth + 1;
    int controlsHeight = 0;
    for (const QSize& size : sizes) {
        g.buttons.append(QRect(QPoint(x, 0), size));
        x += size.width() + kButtonGap;
        controlsHeight = std::max(controlsHeight, size.height());
    }
    if (!row.buttons.isEmpty())
        right -= buttonsWidth + kGap;
    if (row.chevron) {
        g.chevron = QRect(right - kChevronWidth + 1, 0, kChevronWidth, kChevronWidth + 4);
        right -= kChevronWidth + kGap;
    }
    if (!row.trailing.isEmpty()) {
        const QFontMetrics metrics(font(row.trailingStyle));
        // Trailing text may take at most half of the remaining space, so a long one can't squeeze
        // out the title; paint() elides what doesn't fit.
        const int width = std::min(metrics.horizontalAdvance(row.trailing) + 1, std::max(0, (right - left) / 2));
        g.trailing = QRect(right - width + 1, 0, width, metrics.height());
        right -= width + kGap;
        controlsHeight = std::max(controlsHeight, metrics.height());
    }

    // The leading block.
    const int width = std::max(1, right - left + 1);
    int y = top;
    if (!row.overline.isEmpty()) {
        const int h = wrappedHeight(MemoryRow::TextStyle::caption, false, width, row.overline, 0);
        g.overline = QRect(left, y, width, h);
        y += h + 2;
    }
    if (!row.title.isEmpty()) {
        const QFont titleFont = font(row.titleStyle, row.titleBold);
        const QFontMetrics metrics(titleFont);
        // Widths matter only when there is a suffix. With 200 available, a title of 120 and a
        // suffix of 50 share one line, while a title of 170 wraps by itself and the suffix moves
        // to a line below it.
        const int titleWidth = row.titleSuffix.isEmpty() ? 0 : metrics.horizontalAdvance(row.title);
        const int suffixWidth = row.titleSuffix.isEmpty() ? 0 : metrics.horizontalAdvance(row.titleSuffix) + 1;
        if (!row.titleSuffix.isEmpty() && titleWidth + suffixWidth <= width) {
            g.title = QRect(left, y, titleWidth + 1, metrics.height());
            g.suffix = QRect(left + titleWidth, y, suffixWidth, metrics.height());
            y += metrics.height();
        } else {
            const int h = wrappedHeight(row.titleStyle, row.titleBold, width, row.title, 0);
            g.title = QRect(left, y, width, h);
            y += h;
            if (!row.titleSuffix.isEmpty()) {
                g.suffix = QRect(left, y, std::min(width, suffixWidth), metrics.height());
                y += metrics.height();
            }
        }
    }
    if (!row.lines.isEmpty()) {
        if (!row.title.isEmpty())
            y += 2;
        int h = 0;
        for (const MemoryRowLine& line : row.lines)
            h += wrappedHeight(line.style, false, width, line.text, line.maxLines) + row.lineSpacing;
        // The loop adds spacing after each line, the last included, so one is taken back: three
        // lines of 12 with spacing 4 give 48 - 4 = 44.
        h -= row.lineSpacing;
        g.lines = QRect(left, y, width, h);
        y += h;
    }
    const int textBottom = y;
    // Buttons or trailing text taller than the texts set the row's height instead.
    const int contentHeight = std::max(textBottom - top, controlsHeight);
    const int bottomPadding = heading ? 4 : row.padding;
    g.height = (top - rect.top()) + contentHeight + bottomPadding;

    // Controls are centred on the row's content; a detail's buttons sit under its lines.
    int controlsTop = top + (contentHeight - controlsHeight) / 2;
    if (row.kind == MemoryRow::Kind::detail && !row.buttons.isEmpty() && !row.lines.isEmpty()) {
        controlsTop = textBottom + 4;
        g.height += controlsHeight + 4;
    }
    // The boxes were made at y = 0; each is now centred within the band of the tallest control.
    for (QRect& button : g.buttons)
        button.moveTop(controlsTop + (controlsHeight - button.height()) / 2);
    if (!g.trailing.isEmpty())
        g.trailing.moveTop(controlsTop + (controlsHeight - g.trailing.height()) / 2);
    // Centred on the content rather than the control band, so it stays beside the text even when a
    // detail's buttons sit below.
    if (!g.chevron.isEmpty())
        g.chevron.moveTop(top + (contentHeight - g.chevron.height()) / 2);
    return g;
}

// A negative cached height means the model has none for this width. The new height is stored at
// once, so the next call at the same width skips the layout.
QSize MemoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const MemoryRow* row = m_model->rowAt(index);
    if (!row)
        return {0, 0};
    const int width = rowWidth();
    const int cached = m_model->cachedHeight(index, width);
    if (cached >= 0)
        return {width, cached};
    const int height = layout(*row, QRect(0, 0, width, 0), depthOf(index)).height;
    m_model->cacheHeight(index, width, height);
    return {width, height};
}

// Repaints both the row that loses the pressed look and the one that gains it. An invalid index
// clears the state; `button` is a position in the row's button list.
void MemoryRowDelegate::setPressed(const QModelIndex& index, int button)
{
    if (m_pressedIndex.isValid())
        m_view->update(m_pressedIndex);
    m_pressedIndex = index;
    m_pressedButton = button;
    if (index.isValid())
        m_view->update(index);
}

MemoryRowDelegate::Colors MemoryRowDelegate::colors(const QStyleOptionViewItem& option) const
{
    // Resolved at every paint, by the palette and appearance the list has now.
    const QPalette& palette = option.palette;
    const Appearance appearance = Theme::appearanceOf(m_view);
    Colors c;
    c.background = palette.color(QPalette::Base);
    QColor tint = AccentChoices::color(Theme::accentOf(m_view)).resolve(appearance);
    tint.setAlphaF(0.14f);
    c.selected = tint;
    c.text = palette.color(QPalette::Text);
    c.secondary = palette.color(QPalette::PlaceholderText);
    c.chevron = Theme::tertiaryGlyph(appearance);
    c.destructive = ZezerEzudu::error().resolve(appearance);
    c.hairline = ZezerEzudu::hairline().resolve(appearance);
    return c;
}

// Fills come first, then texts, then glyphs and buttons, so the selection tint lies beneath
// everything else. A missing row returns before the painter is saved, which keeps save and restore
// paired.
void MemoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const MemoryRow* row = m_model->rowAt(index);
    if (!row)
        return;
    const QPalette& palette = option.palette;
    const Colors colours = colors(option);
    painter->save();
    const QRect rect = option.rect;
    const Geometry g = layout(*row, rect, depthOf(index));

    // A light tint of the accent, so every text keeps its contrast on a selected row.
    if (row->kind == MemoryRow::Kind::item && (option.state & QStyle::State_Selected))
        painter->fillRect(rect, colours.selected);
    if (row->kind == MemoryRow::Kind::item && !row->expandable) {
        // A filled rectangle, not a line: the raster engine strokes a translucent line one pixel at a time, and
        // hands that many spans to its thread pool.
        painter->fillRect(QRect(rect.left() + kSideMargin, rect.bottom(), rect.width() - 2 * kSideMargin, 1),
                          colours.hairline);
    }

    const QColor text = colours.text;
    const QColor faint = colours.secondary;
    if (!g.overline.isEmpty()) {
        painter->setFont(font(MemoryRow::TextStyle::caption));
        painter->setPen(faint);
        painter->drawText(g.overline, kWrap, row->overline);
    }
    if (!g.title.isEmpty()) {
        const bool heading = row->kind == MemoryRow::Kind::heading;
        painter->setFont(heading ? font(MemoryRow::TextStyle::headline) : font(row->titleStyle, row->titleBold));
        painter->setPen(heading || row->titleSecondary ? faint : text);
        painter->drawText(g.title, kWrap, row->title);
    }
    if (!g.suffix.isEmpty()) {
        painter->setFont(font(row->titleStyle, row->titleBold));
        painter->setPen(faint);
        painter->drawText(g.suffix, kWrap, row->titleSuffix);
    }
    if (!g.lines.isEmpty()) {
        int y = g.lines.top();
        for (const MemoryRowLine& line : row->lines) {
            painter->setFont(font(line.style));
            painter->setPen(line.secondary ? faint : text);
            // The same call with the same width as in layout(), so the heights add up to the lines
            // box measured there.
            const int h = wrappedHeight(line.style, false, g.lines.width(), line.text, line.maxLines);
            const QRect box(g.lines.left(), y, g.lines.width(), h);
            painter->save();
            painter->setClipRect(box);
            // The text gets a box far taller than its share and the clip cuts it at the line
            // limit. Restoring afterwards matters, since the next line would otherwise be drawn
            // under this line's clip.
            painter->drawText(box.adjusted(0, 0, 0, 1 << 16), kWrap, line.text);
            painter->restore();
            y += h + row->lineSpacing;
        }
    }
    if (!g.trailing.isEmpty()) {
        painter->setFont(font(row->trailingStyle));
        painter->setPen(row->trailingSecondary ? faint : text);
        // Uses the painter's metrics, so the trailing font must already be set.
        const QString shown = painter->fontMetrics().elidedText(row->trailing, Qt::ElideRight, g.trailing.width());
        painter->drawText(g.trailing, Qt::AlignRight | Qt::AlignVCenter, shown);
    }
    // Only the slanted strokes of the chevron and disclosure need smoothing; it is turned off
    // again before the buttons.
    painter->setRenderHint(QPainter::Antialiasing);
    if (!g.chevron.isEmpty()) {
        QPen pen(colours.chevron, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        const QPointF c = QRectF(g.chevron).center();
        painter->drawPolyline(QPolygonF{c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)});
    }
    if (!g.disclosure.isEmpty()) {
        QPen pen(faint, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        const QPointF c = QRectF(g.disclosure).center();
        // Points down while the row is expanded and to the right while it is collapsed.
        if (m_view->isExpanded(index))
            painter->drawPolyline(QPolygonF{c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)});
        else
            painter->drawPolyline(QPolygonF{c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)});
    }
    painter->setRenderHint(QPainter::Antialiasing, false);

    // layout() adds one box per button in the same order, so one index serves both lists and
    // matches the pressed button's number.
    for (int b = 0; b < row->buttons.size() && b < g.buttons.size(); ++b) {
        const MemoryRowButton& button = row->buttons[b];
        QStyleOptionButton style;
        style.rect = g.buttons[b];
        style.text = button.text;
        style.fontMetrics = QFontMetrics(font(MemoryRow::TextStyle::callout));
        style.state = QStyle::State_Enabled | QStyle::State_Raised;
        // Replaces the state rather than adding to it, so a button isn't raised and sunken at
        // once.
        if (m_pressedIndex == index && m_pressedButton == b)
            style.state = QStyle::State_Enabled | QStyle::State_Sunken;
        style.palette = palette;
        // The palette is this button's own copy, so the colour does not carry over to the next
        // one.
        if (button.style == MemoryRowButton::Style::destructive)
            style.palette.setColor(QPalette::ButtonText, colours.destructive);
        // The same font buttonSize() measured with, so the label fits its box.
        painter->setFont(font(MemoryRow::TextStyle::callout));
        m_view->style()->drawControl(QStyle::CE_PushButton, &style, painter, m_view);
    }
    painter->restore();
}
