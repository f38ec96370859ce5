/*
 * Builds one section as a heading above a drop area and keeps a card for each entry it is given. A
 * call to setEntries matches the new entries to the existing cards by file, then has the drop area
 * place them in its grid. The drop area reads the section's card list directly for its height and
 * positions, so that list must be current before a relayout. Drops and card buttons change nothing
 * here: they go out through the callbacks, and the section changes when setEntries is called
 * again.
 */
#include "memes/MemeSectionView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "meetings/NotesTextStyles.h"
#include "memes/MemeCard.h"
#include "theme/Theme.h"

namespace {

constexpr double areaRadius = 12;

// Whether a drag carries anything the editor may be able to import: local files or image data. Remote URLs alone
// are not taken: they are never fetched.
bool mayHoldImages(const QMimeData& data)
{
    // Answers from the advertised formats and URLs without decoding anything, so a drag that
    // passes can still turn out to hold nothing importable.
    const QList<QUrl> urls = data.urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }) || data.hasImage())
        return true;
    // Catches raw data offered under an image MIME type, such as image/webp, when hasImage()
    // doesn't report it.
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString& format) { return format.startsWith(QLatin1String("image/")); });
}

} // namespace

// The rounded area that holds the cards in an adaptive grid (as many columns of at least a card's width as fit,
// each card centred in its column) and takes drops.
class MemeDropArea : public QWidget
{
public:
    explicit MemeDropArea(MemeSectionView* section) : QWidget(section), m_section(section)
    {
        setAcceptDrops(true);
        // Height depends on width because a narrower area wraps the cards into more rows.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Written through setTargeted so that a change also repaints; the section reads it in
    // isTargeted().
    bool targeted = false;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int count = int(m_section->m_cards.size());
        if (count == 0)
            return minimumAreaHeight();
        // Rounds up, so a partly filled row counts: 7 cards in 3 columns give (7 + 3 - 1) / 3 = 3
        // rows, with 2 gaps between them.
        const int rows = (count + columns(width) - 1) / columns(width);
        const int content = rows * cardHeight() + (rows - 1) * MemeSectionView::itemSpacing;
        return std::max(minimumAreaHeight(), content + 2 * MemeSectionView::areaPadding);
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QSize minimumSizeHint() const override
    {
        return {MemeCard::thumbnailWidth + 2 * MemeSectionView::areaPadding, minimumAreaHeight()};
    }

    // Positions the cards by hand, as no layout manages them. It must run after each change of
    // width and each change of the card list.
    void placeCards()
    {
        const QList<MemeCard*>& cards = m_section->m_cards;
        if (cards.isEmpty())
            return;
        const int inner = std::max(0, width() - 2 * MemeSectionView::areaPadding);
        const int n = columns(width());
        // Kept fractional so that the leftover pixels are spread over the columns. If 3 columns
        // fit an inner width of 400, each cell is (400 - 20) / 3 = 126.67 wide and the cells start
        // at 8, 144.67 and 281.33.
        const double cell = double(inner - (n - 1) * MemeSectionView::itemSpacing) / n;
        for (int i = 0; i < cards.size(); ++i) {
            const int row = i / n;
            const int column = i % n;
            const double left = MemeSectionView::areaPadding + column * (cell + MemeSectionView::itemSpacing);
            const int x = int(left + (cell - MemeCard::thumbnailWidth) / 2);
            const int y = MemeSectionView::areaPadding + row * (cardHeight() + MemeSectionView::itemSpacing);
            cards[i]->move(x, y);
            // A child created after its parent was shown stays hidden until it is shown
            // explicitly, which is the case for cards added by a later setEntries.
            if (!cards[i]->isVisible())
                cards[i]->show();
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeCards();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance appearance = Theme::appearanceOf(this);
        QPainterPath shape;
        // The inset of 1 keeps the highlight inside the widget: a pen 2 wide reaches 1 to each
        // side of the path.
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), areaRadius, areaRadius);
        painter.fillPath(shape, ZezerEzudu::surfaceAlt().resolve(appearance));
        if (targeted) {
            painter.setPen(QPen(AccentChoices::color(Theme::accentOf(this)).resolve(appearance), 2));
            painter.drawPath(shape);
        }
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // An enter event left unaccepted makes Qt send no move or drop events for this drag, so
        // the handlers below don't repeat the test.
        if (!event->mimeData() || !mayHoldImages(*event->mimeData()))
            return;
        event->acceptProposedAction();
        setTargeted(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { setTargeted(false); }
    void dropEvent(QDropEvent* event) override
    {
        // A drop ends the drag without a leave event, so the highlight has to be cleared here.
        setTargeted(false);
        if (!event->mimeData())
            return;
        event->acceptProposedAction();
        m_section->drop(*event->mimeData());
    }

private:
    void setTargeted(bool value)
    {
        if (targeted == value)
            return;
        targeted = value;
        update();
    }

    int minimumAreaHeight() const { return MemeSectionView::minimumAreaHeight; }
    // The first card's height stands for every row. The thumbnail height is the fallback while
    // there are no cards.
    int cardHeight() const
    {
        return m_section->m_cards.isEmpty() ? MemeCard::thumbnailHeight : m_section->m_cards.first()->height();
    }
    // Finds the largest n with n * card + (n - 1) * spacing <= inner. Adding one spacing to both
    // sides turns that into a plain division. The lower bound of 1 also keeps callers from
    // dividing by zero when the area is narrower than a card.
    static int columns(int width)
    {
        const int inner = width - 2 * MemeSectionView::areaPadding;
        return std::max(1, (inner + MemeSectionView::itemSpacing) /
                               (MemeCard::thumbnailWidth + MemeSectionView::itemSpacing));
    }

    MemeSectionView* m_section;
};

MemeSectionView::MemeSectionView(QString title, QString hint, std::optional<MemeEmotion> tag, bool isInbox,
                                 QString directory, MemeThumbnailCache* thumbnails, Callbacks callbacks,
                                 QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_hint(std::move(hint)), m_tag(tag), m_isInbox(isInbox),
      m_directory(std::move(directory)), m_thumbnails(thumbnails), m_callbacks(std::move(callbacks))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    m_titleLabel = new QLabel(m_title, this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(NotesTextStyles::headline(font()));
    heading->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    m_countLabel = new QLabel(this);
    m_countLabel->setTextFormat(Qt::PlainText);
    m_countLabel->setFont(NotesTextStyles::caption(font()));
    NotesTextStyles::makeSecondary(m_countLabel);
    heading->addWidget(m_countLabel, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    column->addLayout(heading);

    m_dropArea = new MemeDropArea(this);
    column->addWidget(m_dropArea);
    // Set here because a first setEntries with an empty list returns early and would leave the
    // label blank.
    m_countLabel->setText(QStringLiteral("— ") + m_hint);
}

void MemeSectionView::setEntries(const QList<MemeManifestEntry>& entries)
{
    // Unchanged entries leave the cards, their order and the count as they are.
    if (entries == m_entries && entries.size() == m_cards.size())
        return;

    // Cards are kept per file and occurrence, so a file listed twice keeps two cards.
    QHash<QString, QList<MemeCard*>> previous;
    for (MemeCard* card : std::as_const(m_cards))
        previous[card->entry().file].append(card);

    QList<MemeCard*> cards;
    cards.reserve(entries.size());
    for (const MemeManifestEntry& entry : entries) {
        // Cards are taken from the front, so duplicates keep their relative order: with a.png
        // shown twice and now listed once, the first card stays and the second is left over for
        // removal. A new file gets an empty list here, which the removal loop passes over.
        QList<MemeCard*>& reusable = previous[entry.file];
        if (!reusable.isEmpty()) {
            MemeCard* card = reusable.takeFirst();
            card->setEntry(entry);
            cards.append(card);
            continue;
        }
        // Captured by value, as the handlers outlive this loop. They stay right when a card is
        // reused, because reuse requires the same file name.
        const QString file = entry.file;
        const std::optional<MemeEmotion> tag = m_tag;
        // Does nothing in a section without a tag. Capturing `this` relies on the cards being
        // descendants of the section, and so destroyed with it.
        auto onRemove = [this, file, tag] {
            if (tag && m_callbacks.onRemoveTag)
                m_callbacks.onRemoveTag(file, *tag);
        };
        auto onDelete = [this, file] {
            if (m_callbacks.onDelete)
                m_callbacks.onDelete(file);
        };
        cards.append(new MemeCard(entry, m_directory, m_isInbox, m_thumbnails, onRemove, onDelete, m_dropArea));
    }
    for (const QList<MemeCard*>& unused : std::as_const(previous))
        for (MemeCard* card : unused) {
            // Later, as its own button may be what asked for this.
            card->hide();
            card->deleteLater();
        }

    m_entries = entries;
    // Must come before the two drop area calls below, which compute height and positions from
    // m_cards.
    m_cards = std::move(cards);
    m_countLabel->setText(m_entries.isEmpty() ? QStringLiteral("— ") + m_hint : QString::number(m_entries.size()));
    m_dropArea->updateGeometry();
    // Called directly because a changed card list may leave the area's size as it was, and then no
    // resize event would place the cards.
    m_dropArea->placeCards();
}

MemeCard* MemeSectionView::card(const QString& file) const
{
    const auto it =
        std::find_if(m_cards.begin(), m_cards.end(), [&](const MemeCard* card) { return card->entry().file == file; });
    return it == m_cards.end() ? nullptr : *it;
}

QWidget* MemeSectionView::dropArea() const
{
    return m_dropArea;
}

bool MemeSectionView::isTargeted() const
{
    return m_dropArea->targeted;
}

// Adds the section's tag, which is empty for a section built without one. The data is passed by
// reference and belongs to the drag, so a handler that works on later must copy what it needs.
void MemeSectionView::drop(const QMimeData& data)
{
    if (m_callbacks.onDrop)
        m_callbacks.onDrop(data, m_tag);
}
