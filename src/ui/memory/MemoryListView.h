#pragma once

#include <QPersistentModelIndex>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <optional>

#include "memory/MemoryRow.h"
#include "memory/MemoryRowDelegate.h"

class MemoryListModel;

// One scrolling list of memory rows, drawn by a delegate (no widget per row). Headings stay expanded; an
// expandable row opens and closes with a click; a click on a drawn button or on a clickable row is reported. The
// second press of a double click does nothing: the double click is its first click alone.
class MemoryListView : public QTreeView
{
    Q_OBJECT

public:
    explicit MemoryListView(QWidget* parent = nullptr);

    MemoryListModel* memoryModel() const { return m_model; }
    MemoryRowDelegate* rowDelegate() const { return m_delegate; }
    void setRows(const QList<MemoryRowNode>& rows);

    // The row reached by following keys from the top.
    QModelIndex indexOfKeys(const QStringList& keys) const;
    // A drawn button of a row in viewport coordinates, found by its text; empty when the row has none or is not
    // laid out.
    QRect buttonRect(const QModelIndex& index, const QString& text) const;
    // The colours its rows are drawn in now.
    MemoryRowDelegate::Colors rowColors() const;

Q_SIGNALS:
    void buttonClicked(const QModelIndex& index, int action);
    void rowClicked(const QModelIndex& index);

protected:
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    // The drawn button under a viewport point, or -1.
    int buttonAt(const QModelIndex& index, const QPoint& point) const;

    MemoryListModel* m_model;
    MemoryRowDelegate* m_delegate;
    QPersistentModelIndex m_pressedIndex;
    int m_pressedButton = -1;
    int m_laidOutWidth = -1;
    // The item option last made, until the view's look, state or size changes or it paints.
    mutable std::optional<QStyleOptionViewItem> m_itemOption;
};
