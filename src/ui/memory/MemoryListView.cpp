#include "memory/MemoryListView.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include "memory/MemoryListModel.h"
#include "memory/MemoryRowDelegate.h"

MemoryListView::MemoryListView(QWidget* parent)
    : QTreeView(parent), m_model(new MemoryListModel(this)), m_delegate(new MemoryRowDelegate(this, m_model))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setUniformRowHeights(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the rows' width (and with it every measured height) does not change as it comes and goes.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    verticalScrollBar()->setSingleStep(20);
}

void MemoryListView::setRows(const QList<MemoryRowNode>& rows)
{
    m_model->setRows(rows);
}

QModelIndex MemoryListView::indexOfKeys(const QStringList& keys) const
{
    return m_model->indexOfKeys(keys);
}

QRect MemoryListView::buttonRect(const QModelIndex& index, const QString& text) const
{
    const MemoryRow* row = m_model->rowAt(index);
    const QRect rect = visualRect(index);
    if (!row || rect.isEmpty())
        return {};
    const MemoryRowDelegate::Geometry g = m_delegate->layout(*row, rect, MemoryRowDelegate::depthOf(index));
    for (int b = 0; b < row->buttons.size() && b < g.buttons.size(); ++b) {
        if (row->buttons[b].text == text)
            return g.buttons[b];
    }
    return {};
}

MemoryRowDelegate::Colors MemoryListView::rowColors() const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return m_delegate->colors(option);
}

int MemoryListView::buttonAt(const QModelIndex& index, const QPoint& point) const
{
    const MemoryRow* row = m_model->rowAt(index);
    if (!row || row->buttons.isEmpty())
        return -1;
    const MemoryRowDelegate::Geometry g =
        m_delegate->layout(*row, visualRect(index), MemoryRowDelegate::depthOf(index));
    for (int b = 0; b < g.buttons.size(); ++b) {
        if (g.buttons[b].contains(point))
            return b;
    }
    return -1;
}

void MemoryListView::initViewItemOption(QStyleOptionViewItem* option) const
{
    // A relayout asks for a fresh option for every row it measures, and making one reads the palette, font, locale
    // and style each time; rows are measured from their texts and the width alone, so one option serves them all.
    if (!m_itemOption) {
        m_itemOption.emplace();
        QTreeView::initViewItemOption(&*m_itemOption);
    }
    *option = *m_itemOption;
}

bool MemoryListView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LocaleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        m_itemOption.reset();
        break;
    default:
        break;
    }
    return QTreeView::event(event);
}

void MemoryListView::paintEvent(QPaintEvent* event)
{
    // Painting takes its option fresh.
    m_itemOption.reset();
    QTreeView::paintEvent(event);
}

void MemoryListView::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    m_pressedIndex = index;
    m_pressedButton = event->button() == Qt::LeftButton ? buttonAt(index, point) : -1;
    if (m_pressedButton >= 0) {
        m_delegate->setPressed(index, m_pressedButton);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void MemoryListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const QPersistentModelIndex pressed = m_pressedIndex;
    const int pressedButton = m_pressedButton;
    m_pressedIndex = QPersistentModelIndex();
    m_pressedButton = -1;
    if (pressedButton >= 0) {
        m_delegate->setPressed({}, -1);
        event->accept();
        if (index == pressed && buttonAt(index, point) == pressedButton) {
            const MemoryRow* row = m_model->rowAt(index);
            if (row && pressedButton < row->buttons.size())
                Q_EMIT buttonClicked(index, row->buttons[pressedButton].action);
        }
        return;
    }
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !index.isValid() || index != pressed)
        return;
    const MemoryRow* row = m_model->rowAt(index);
    if (!row)
        return;
    if (row->expandable)
        setExpanded(index, !isExpanded(index));
    if (row->clickable)
        Q_EMIT rowClicked(index);
}

void MemoryListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click. Its first click has acted already, and its command may have moved another
    // record up under the pointer: a double click is one action, so this press does nothing.
    event->accept();
}

void MemoryListView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    const int width = viewport()->width();
    if (width != m_laidOutWidth) {
        m_laidOutWidth = width;
        // Wrapped texts take a new height at a new width.
        scheduleDelayedItemsLayout();
    }
}

void MemoryListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QTreeView::rowsInserted(parent, start, end);
    if (parent.isValid())
        return;
    for (int row = start; row <= end; ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (m_model->rowCount(index) > 0 && m_model->rowAt(index)->kind == MemoryRow::Kind::heading)
            expand(index);
    }
}
