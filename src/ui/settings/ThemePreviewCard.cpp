/*
 * Paints a small fixed chat sample (title, body text, a reply bubble and two symbols) in the
 * colours of a chosen appearance. layoutFor is the single source of geometry: heightForWidth and
 * both size hints take its height, and paintEvent draws into its rectangles, so the height
 * reported to a parent layout fits what is drawn. A change of appearance touches colours alone,
 * which is why setPreviewScheme repaints without asking for a new layout.
 */
#include "settings/ThemePreviewCard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "settings/SettingsSymbolView.h"

namespace {

constexpr double inset = 12;
constexpr double spacing = 8;
constexpr double bubbleHorizontal = 12;
constexpr double bubbleVertical = 8;
constexpr double symbolSize = 12;

QColor primaryText(Appearance scheme)
{
    return scheme == Appearance::dark ? QColor(235, 232, 240) : QColor(30, 28, 34);
}

} // namespace

const QString ThemePreviewCard::title = QStringLiteral("Quillmere");
const QString ThemePreviewCard::body =
    QStringLiteral("Your buddy's replies read as plain, calm text — the personality is in the words, not the chrome.");
const QString ThemePreviewCard::bubble = QStringLiteral("got it, thanks!");

ThemePreviewCard::ThemePreviewCard(Appearance previewScheme, QWidget* parent) : QWidget(parent), m_scheme(previewScheme)
{
    setAccessibleName(QStringLiteral("Chat preview in the selected theme"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The body text wraps, so a narrower card needs more height; the policy says so, in line with
    // hasHeightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ThemePreviewCard::setPreviewScheme(Appearance scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    update();
}

QFont ThemePreviewCard::titleFont() const
{
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont ThemePreviewCard::calloutFont() const
{
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.95);
    return f;
}

// Stacks the parts from the top, with y as the running edge: the title, body and bubble each move
// it by their height plus 8 of spacing, the symbol row by 12 plus the bottom inset of 12.
ThemePreviewCard::Layout ThemePreviewCard::layoutFor(int width) const
{
    Layout layout;
    // A width of 360 leaves 336 for the content; the floor of 40 takes over below a width of 64.
    const double inner = std::max(40.0, width - 2 * inset);
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF callout(calloutFont());
    double y = inset;
    layout.title = QRectF(inset, y, inner, titleMetrics.height());
    y += layout.title.height() + spacing;
    // The height of 10000 leaves room for the wrapped text to set the bounds. paintEvent has to
    // use the same font and wrap flag, or the body would not fit the height measured here.
    const QRectF bodyBounds = callout.boundingRect(QRectF(0, 0, inner, 10000), Qt::TextWordWrap, body);
    layout.body = QRectF(inset, y, inner, std::ceil(bodyBounds.height()));
    y += layout.body.height() + spacing;
    // The bubble hugs its text, with 1 spare for rounding, and the text stops early enough to
    // leave 40 free on the left: with an inner width of 336 it gets at most 336 - 40 - 24 = 272.
    const double bubbleTextWidth = std::min(callout.horizontalAdvance(bubble) + 1, inner - 40 - 2 * bubbleHorizontal);
    const double bubbleWidth = bubbleTextWidth + 2 * bubbleHorizontal;
    layout.bubble = QRectF(inset + inner - bubbleWidth, y, bubbleWidth, callout.height() + 2 * bubbleVertical);
    layout.bubbleText = layout.bubble.adjusted(bubbleHorizontal, bubbleVertical, -bubbleHorizontal, -bubbleVertical);
    y += layout.bubble.height() + spacing;
    layout.symbols = QRectF(inset, y, symbolSize * 2 + 6, symbolSize);
    y += symbolSize + inset;
    layout.height = int(std::ceil(y));
    return layout;
}

int ThemePreviewCard::heightForWidth(int width) const
{
    return layoutFor(width).height;
}

QSize ThemePreviewCard::sizeHint() const
{
    return QSize(360, heightForWidth(360));
}

QSize ThemePreviewCard::minimumSizeHint() const
{
    return QSize(200, heightForWidth(200));
}

void ThemePreviewCard::paintEvent(QPaintEvent*)
{
    const Layout layout = layoutFor(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(frame, 12, 12);
    painter.setClipPath(clip);
    painter.fillRect(frame, ZezerEzudu::background().resolve(m_scheme));

    const QColor primary = primaryText(m_scheme);
    painter.setPen(primary);
    painter.setFont(titleFont());
    painter.drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.setFont(calloutFont());
    painter.drawText(layout.body, Qt::AlignLeft | Qt::TextWordWrap, body);

    painter.setPen(Qt::NoPen);
    painter.setBrush(ZezerEzudu::background().resolve(m_scheme));
    painter.drawRoundedRect(layout.bubble, 16, 16);
    painter.setBrush(ZezerEzudu::userBubble(Theme::accentOf(this)).resolve(m_scheme));
    painter.drawRoundedRect(layout.bubble, 16, 16);
    painter.setPen(primary);
    painter.drawText(layout.bubbleText, Qt::AlignLeft | Qt::AlignVCenter, bubble);

    QColor secondary = primary;
    secondary.setAlphaF(0.6f);
    SettingsSymbolView::paint(painter, QStringLiteral("video"),
                              QRectF(layout.symbols.topLeft(), QSizeF(symbolSize, symbolSize)), secondary);
    SettingsSymbolView::paint(
        painter, QStringLiteral("gearshape"),
        QRectF(layout.symbols.topLeft() + QPointF(symbolSize + 6, 0), QSizeF(symbolSize, symbolSize)), secondary);

    // The clip has to go first, or it would trim the outline. The half-pixel inset keeps a pen of
    // width 1 inside the widget.
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ZezerEzudu::hairline().resolve(m_scheme), 1));
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
