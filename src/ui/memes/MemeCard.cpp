/*
 * Shows one meme as a fixed-size card: a thumbnail above a label, with a hover button and a
 * context menu. The card changes no file itself; the button and the menu action run the callbacks
 * given to the constructor. Painting asks the shared thumbnail cache for the current state of the
 * file's path and draws a picture, a plain fill or a warning sign from the answer. Enter and leave
 * events both go through setHovering(), which builds the button on first use. Card and button draw
 * their symbols through the static paintSymbol(), which falls back to NotesSymbolView when the
 * icon theme has nothing.
 */
#include "memes/MemeCard.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "meetings/NotesSymbolView.h"
#include "meetings/NotesTextStyles.h"
#include "memes/MemeThumbnailCache.h"

namespace {

constexpr int labelSpacing = 4;
constexpr double thumbnailRadius = 6;
constexpr int buttonInset = 4;
constexpr int symbolSize = 9;
constexpr int buttonPadding = 4;

// 0.78 of the base size, so 10 pt becomes 7.8 pt. The base must be sized in points, because
// pointSizeF() is -1 for a font sized in pixels.
QFont caption2(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.78);
    return font;
}

QString themeIconName(const QString& symbol)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
    };
    // A symbol that is not listed gives an empty name, which themeIcon() treats as having no theme
    // icon.
    return names.value(symbol);
}

QIcon themeIcon(const QString& symbol)
{
    // Null icons are stored too, so a symbol the theme lacks is searched for once and not at each
    // paint. The table has no lock and belongs to the GUI thread.
    static QHash<QString, QIcon> found;
    const auto it = found.constFind(symbol);
    if (it != found.cend())
        return *it;
    const QString name = themeIconName(symbol);
    QIcon icon;
    if (!name.isEmpty()) {
        // The symbolic variant is tried first, then the plain name: "user-trash-symbolic", then
        // "user-trash".
        icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
        if (icon.isNull())
            icon = QIcon::fromTheme(name);
    }
    found.insert(symbol, icon);
    return icon;
}

// The small round button over the thumbnail's corner: a white symbol on a dark disc.
class HoverButton : public QAbstractButton
{
public:
    HoverButton(QString symbol, QWidget* parent) : QAbstractButton(parent), m_symbol(std::move(symbol))
    {
        setCursor(Qt::ArrowCursor);
        // Clicking the button must not pull the keyboard focus from where it is.
        setFocusPolicy(Qt::NoFocus);
        // 9 + 2 × 4 = 17. paintEvent() places the symbol with the same padding, so both have to
        // change together.
        const int side = symbolSize + 2 * buttonPadding;
        setFixedSize(side, side);
    }

    const QString& symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(255 * 0.65)));
        painter.drawEllipse(QRectF(rect()));
        const QRectF box(buttonPadding, buttonPadding, symbolSize, symbolSize);
        MemeCard::paintSymbol(painter, m_symbol, box, Qt::white);
    }

private:
    QString m_symbol;
};

} // namespace

// The cache is borrowed and used without a null check, so it must be valid for as long as the card
// is painted. Either callback may be empty; its action then does nothing.
MemeCard::MemeCard(const MemeManifestEntry& entry, QString directory, bool isInbox, MemeThumbnailCache* thumbnails,
                   std::function<void()> onRemove, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), m_directory(std::move(directory)), m_isInbox(isInbox), m_thumbnails(thumbnails),
      m_onRemove(std::move(onRemove)), m_onDelete(std::move(onDelete))
{
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(caption2(font()));
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Measured after the caption font is set, since the label's height and the card's fixed height
    // both depend on it.
    const int labelHeight = m_label->fontMetrics().height();
    m_label->setGeometry(0, thumbnailHeight + labelSpacing, thumbnailWidth, labelHeight);
    setFixedSize(thumbnailWidth, thumbnailHeight + labelSpacing + labelHeight);

    m_deleteAction = new QAction(QStringLiteral("Delete meme"), this);
    connect(m_deleteAction, &QAction::triggered, this, [this] {
        if (m_onDelete)
            m_onDelete();
    });
    // Comes last because setEntry() writes to the label.
    setEntry(entry);
}

void MemeCard::setEntry(const MemeManifestEntry& entry)
{
    const bool first = m_entry.file.isEmpty();
    // title() reads m_entry, so the old title has to be taken before the assignment. The text is
    // elided again only if it changed, or for the first entry.
    const QString before = title();
    m_entry = entry;
    if (first || title() != before) {
        // Cutting the middle keeps the start of the name and a file's extension visible. The
        // accessible name keeps the full title.
        m_label->setText(m_label->fontMetrics().elidedText(title(), Qt::ElideMiddle, thumbnailWidth));
        setAccessibleName(title());
    }
}

QString MemeCard::title() const
{
    return m_entry.name ? *m_entry.name : m_entry.file;
}

QString MemeCard::hoverSymbol() const
{
    return m_isInbox ? QStringLiteral("trash") : QStringLiteral("xmark");
}

QString MemeCard::path() const
{
    return QDir(m_directory).filePath(m_entry.file);
}

bool MemeCard::showsPlaceholder() const
{
    // True only after a failed load; a thumbnail that is still pending gives false.
    return m_thumbnails->thumbnail(path(), nullptr).state == MemeThumbnailCache::State::failed;
}

void MemeCard::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    // Built at the first hover, so cards that are never pointed at carry no button. It is a child
    // of the card and is deleted with it.
    if (hovering && !m_hoverButton) {
        m_hoverButton = new HoverButton(hoverSymbol(), this);
        m_hoverButton->setToolTip(m_isInbox ? QStringLiteral("Delete meme")
                                            : QStringLiteral("Remove from this section"));
        m_hoverButton->setAccessibleName(m_hoverButton->toolTip());
        // The x position is 96 - 4 - 17 = 75, which leaves 4 to the right edge and 4 to the top.
        m_hoverButton->move(thumbnailWidth - buttonInset - m_hoverButton->width(), buttonInset);
        connect(m_hoverButton, &QAbstractButton::clicked, this, [this] {
            const auto& action = m_isInbox ? m_onDelete : m_onRemove;
            if (action)
                action();
        });
    }
    if (m_hoverButton)
        m_hoverButton->setVisible(hovering);
}

void MemeCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void MemeCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void MemeCard::contextMenuEvent(QContextMenuEvent* event)
{
    // Popped up rather than run, so no nested event loop starts.
    auto* menu = new QMenu(this);
    // Each request makes a new menu, which would otherwise stay with the card until that is
    // destroyed. The action belongs to the card and outlives the menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(m_deleteAction);
    menu->popup(event->globalPos());
    event->accept();
}

void MemeCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, thumbnailWidth, thumbnailHeight);
    QPainterPath shape;
    // The half-unit inset puts the outline, 1 wide, wholly inside the frame. The same path serves
    // as clip and as outline.
    shape.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), thumbnailRadius, thumbnailRadius);

    const MemeThumbnailCache::Lookup lookup = m_thumbnails->thumbnail(path(), this);
    painter.save();
    painter.setClipPath(shape);
    if (lookup.state == MemeThumbnailCache::State::ready) {
        // Fills the frame with the aspect ratio kept; the clip cuts what overflows.
        const QSizeF source = QSizeF(lookup.pixmap.size()) / lookup.pixmap.devicePixelRatio();
        // The larger scale factor wins. A source of 200 by 100 in the 96 by 64 frame is drawn 128
        // by 64 from x = -16, so the clip cuts 16 off each side.
        const QSizeF drawn = source.scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(frame.center().x() - drawn.width() / 2, frame.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        painter.drawPixmap(target, lookup.pixmap, QRectF(lookup.pixmap.rect()));
    } else {
        // Pending and failed thumbnails share this fill; only a failed one gets the sign on top.
        painter.fillRect(frame, palette().color(QPalette::Button));
        if (lookup.state == MemeThumbnailCache::State::failed) {
            const QRectF sign(frame.center().x() - 10, frame.center().y() - 10, 20, 20);
            paintSymbol(painter, QStringLiteral("exclamationmark.triangle"), sign,
                        NotesTextStyles::secondary(palette()));
        }
    }
    // Drops the clip before the outline is drawn, or the outer half of its stroke would be cut
    // off.
    painter.restore();

    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.18);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

void MemeCard::paintSymbol(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color)
{
    const QIcon icon = themeIcon(symbol);
    if (icon.isNull()) {
        NotesSymbolView::paint(painter, symbol, box, color);
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Requested at the target's pixel ratio, so the icon stays sharp on scaled screens.
    QPixmap pixmap = icon.pixmap(box.size().toSize(), ratio);
    QPainter tint(&pixmap);
    // SourceIn keeps the icon's alpha and replaces its colours, so the theme icon acts only as a
    // stencil for `color`.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), color);
    tint.end();
    painter.drawPixmap(box.toRect(), pixmap);
}
