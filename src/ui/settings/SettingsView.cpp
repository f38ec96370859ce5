/*
 * Shows the settings as a list of categories beside a scrolling page. The constructor fills the
 * list with the categories that have a page builder, connects the list's current-row change, then
 * selects the starting category, so the first page is built by the same route as later ones.
 * Selecting moves the current row, the row change sets m_selected, and showPage swaps the page in
 * after retire has cut the old one off from the coordinator and the window state. Sidebar symbols
 * are rendered to pixmaps, so retint has to run again for a new accent or palette to show.
 */
#include "settings/SettingsView.h"

#include <algorithm>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include "coordinator/AppCoordinator.h"
#include "settings/MotionPreference.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsPages.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsSymbolView.h"
#include "settings/SettingsWindowState.h"
#include "theme/Theme.h"

namespace {

// Each row stores its category here as an int. Categories without a page get no row, so the row
// number cannot stand in for the category.
constexpr int categoryRole = Qt::UserRole + 1;

class Sidebar : public QListWidget
{
public:
    using QListWidget::QListWidget;
    // 172 wide, or as wide as the longest title needs to show whole, up to the column's 200.
    QSize sizeHint() const override
    {
        // With the limits of 150 and 200 set in the constructor, a needed width of 120 gives 172,
        // 190 gives 190 and 260 gives 200.
        return QSize(std::clamp(std::max(172, neededWidth()), minimumWidth(), maximumWidth()),
                     QListWidget::sizeHint().height());
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QListWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            updateGeometry();
    }

private:
    int neededWidth() const
    {
        // Asks the style how wide each row would be with its text and symbol, because the rows'
        // own size hints have a width of 0. Spacing counts on both sides: a widest row of 180 with
        // a spacing of 2 and no frame needs 184.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        option.decorationSize = iconSize();
        int widest = 0;
        for (int row = 0; row < count(); ++row) {
            option.text = item(row)->text();
            option.icon = item(row)->icon();
            widest =
                std::max(widest, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width());
        }
        return widest + 2 * spacing() + 2 * frameWidth();
    }
};

// The detail column draws the window background under the whole page.
class DetailBackground : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ZezerEzudu::background().resolve(Theme::appearanceOf(this)));
    }
};

QPixmap symbolPixmap(const QString& symbol, const QColor& colour, qreal scale)
{
    // At a scale of 2 the pixmap has 36 by 36 pixels but is still 18 by 18 to the painter, so the
    // box below leaves a margin of 1 at any scale.
    QPixmap pixmap(QSize(18, 18) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    SettingsSymbolView::paint(painter, symbol, QRectF(1, 1, 16, 16), colour);
    painter.end();
    return pixmap;
}

// In the accent, and in the highlighted text colour on the accent-filled selected row.
QIcon symbolIcon(const QString& symbol, const QColor& colour, const QColor& selected, qreal scale)
{
    QIcon icon;
    icon.addPixmap(symbolPixmap(symbol, colour, scale), QIcon::Normal);
    icon.addPixmap(symbolPixmap(symbol, selected, scale), QIcon::Selected);
    return icon;
}

} // namespace

SettingsView::SettingsView(SettingsPageContext context, QWidget* parent) : QWidget(parent), m_context(context)
{
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    m_sidebar = new Sidebar(this);
    m_sidebar->setMinimumWidth(150);
    m_sidebar->setMaximumWidth(200);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(18, 18));
    m_sidebar->setSpacing(2);
    m_sidebar->setAccessibleName(QStringLiteral("Settings categories"));
    const auto& pages = SettingsPages::all();
    for (SettingsCategory category : SettingsCategories::allCases()) {
        if (!pages.contains(category))
            continue;
        auto* item = new QListWidgetItem(SettingsCategories::title(category), m_sidebar);
        item->setData(categoryRole, int(category));
        item->setSizeHint(QSize(0, 30));
    }
    split->addWidget(m_sidebar);

    m_detail = new QScrollArea(this);
    m_detail->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself out of the Tab chain that showPage lays from the sidebar to the
    // page's controls.
    m_detail->setFocusPolicy(Qt::NoFocus);
    m_detail->setWidgetResizable(true);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detail->viewport()->setAutoFillBackground(false);
    split->addWidget(m_detail, 1);

    connect(m_sidebar, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item)
            return;
        const auto category = SettingsCategory(item->data(categoryRole).toInt());
        // m_page is tested too because m_selected already names the starting category before any
        // page exists; without it the first page would not be built.
        if (category == m_selected && m_page)
            return;
        m_selected = category;
        showPage();
    });
    retint();
    select(m_selected);
}

QWidget* SettingsView::page(SettingsCategory category) const
{
    const auto& pages = SettingsPages::all();
    const auto found = pages.find(category);
    return found == pages.end() ? nullptr : found->second(m_context);
}

void SettingsView::select(SettingsCategory category)
{
    for (int row = 0; row < m_sidebar->count(); ++row) {
        QListWidgetItem* item = m_sidebar->item(row);
        if (item->data(categoryRole).toInt() == int(category)) {
            if (m_sidebar->currentItem() != item) {
                // The sidebar's selection change builds the page.
                m_sidebar->setCurrentItem(item);
            } else if (!m_page) {
                // The row is already current, so setting it again would send no signal; the
                // missing page is built directly.
                m_selected = category;
                showPage();
            }
            return;
        }
    }
}

void SettingsView::retire(QWidget* old)
{
    // The replaced page stops watching at once: until its deferred deletion it must neither redraw from the
    // coordinator nor read the window's state, which may be gone by then.
    const QList<QObject*> watchers = old->findChildren<QObject*>() << old;
    // Children are included because a control may be connected on its own account. Null for signal
    // and slot removes every connection from that sender to the watcher.
    for (QObject* watcher : watchers) {
        if (m_context.coordinator)
            QObject::disconnect(&m_context.coordinator->state(), nullptr, watcher, nullptr);
        if (m_context.state)
            QObject::disconnect(m_context.state, nullptr, watcher, nullptr);
    }
    old->hide();
    // It goes with the window at the latest.
    old->setParent(this);
    // The old page may hold the control whose signal led here.
    old->deleteLater();
}

void SettingsView::showPage()
{
    // takeWidget is needed because setWidget alone would delete the old holder on the spot.
    if (QWidget* old = m_detail->takeWidget())
        retire(old);
    auto* holder = new DetailBackground;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    m_page = page(m_selected);
    if (m_page)
        column->addWidget(m_page);
    m_detail->setWidget(holder);
    // The scroll bar outlives the pages and would otherwise keep the last page's offset.
    m_detail->verticalScrollBar()->setValue(0);
    if (m_page) {
        // Tab goes from the sidebar into the page, through its controls in the order they are shown.
        QWidget* previous = m_sidebar;
        // setTabOrder needs both widgets in one window, so this runs after setWidget has placed
        // the page under the view.
        for (QWidget* control : m_page->findChildren<QWidget*>()) {
            if (control->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous, control);
                previous = control;
            }
        }
    }

    // Without an environment or a motion preference the page fades. The page built by the
    // constructor does not, as the view is not visible yet.
    const bool still =
        m_context.environment && m_context.environment->motion && m_context.environment->motion->reduceMotion();
    if (!still && isVisible()) {
        auto* effect = new QGraphicsOpacityEffect(holder);
        holder->setGraphicsEffect(effect);
        // Parented to the holder, so that switching pages during the fade ends the animation with
        // the page it belongs to.
        auto* fade = new QPropertyAnimation(effect, "opacity", holder);
        fade->setDuration(350);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::OutCubic);
        // The effect goes once the page is in: it would otherwise render the page through an offscreen pixmap.
        connect(fade, &QPropertyAnimation::finished, holder, [holder] { holder->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void SettingsView::retint()
{
    const QColor accent = SettingsStyle::accent(this);
    const qreal scale = devicePixelRatioF();
    for (int row = 0; row < m_sidebar->count(); ++row) {
        QListWidgetItem* item = m_sidebar->item(row);
        item->setIcon(symbolIcon(SettingsCategories::symbol(SettingsCategory(item->data(categoryRole).toInt())), accent,
                                 m_sidebar->palette().color(QPalette::HighlightedText), scale));
    }
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Until the load finishes, another show event calls hydrate again, which returns at once
    // because a load is running.
    if (m_context.state && !m_context.state->hydrated())
        m_context.state->hydrate();
}

void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Appearance appearance = Theme::appearanceOf(this);
    painter.fillRect(rect(), ZezerEzudu::surfaceAlt().resolve(appearance));
    const int edge = m_sidebar->geometry().right() + 1;
    painter.fillRect(QRect(edge, 0, 1, height()), ZezerEzudu::hairline().resolve(appearance));
}
