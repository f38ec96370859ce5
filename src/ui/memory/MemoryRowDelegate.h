#pragma once

#include <QList>
#include <QRect>
#include <QStyledItemDelegate>

#include "memory/MemoryRow.h"

class MemoryListModel;
class QTreeView;

// Draws and measures memory rows: their texts, trailing texts, chevrons and buttons. Measured heights are kept by
// the model, per row and width, so a relayout after a refresh measures only the rows that changed.
class MemoryRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    struct Geometry
    {
        QRect overline;
        QRect title;
        QRect suffix;
        QRect lines;
        QRect trailing;
        QRect chevron;
        QRect disclosure;
        QList<QRect> buttons;
        int height = 0;
    };

    MemoryRowDelegate(QTreeView* view, MemoryListModel* model);

    // Where each part of the row goes inside `rect` (its width is what matters; its height is the measured one).
    Geometry layout(const MemoryRow& row, const QRect& rect, int depth) const;
    QFont font(MemoryRow::TextStyle style, bool bold = false) const;

    // The button being pressed, drawn sunken.
    void setPressed(const QModelIndex& index, int button);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static int depthOf(const QModelIndex& index);

private:
    int rowWidth() const;
    QSize buttonSize(const MemoryRowButton& button) const;

    QTreeView* m_view;
    MemoryListModel* m_model;
    QPersistentModelIndex m_pressedIndex;
    int m_pressedButton = -1;
};
