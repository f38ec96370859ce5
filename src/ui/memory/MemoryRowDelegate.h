#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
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

    // The colours rows are drawn in.
    struct Colors
    {
        QColor background;
        // Laid over the background of a selected row.
        QColor selected;
        QColor text;
        QColor secondary;
        QColor chevron;
        QColor destructive;
        QColor hairline;
    };

    MemoryRowDelegate(QTreeView* view, MemoryListModel* model);

    Colors colors(const QStyleOptionViewItem& option) const;

    // Where each part of the row goes inside `rect` (its width is what matters; its height is the measured one).
    Geometry layout(const MemoryRow& row, const QRect& rect, int depth) const;
    QFont font(MemoryRow::TextStyle style, bool bold = false) const;

    // The button being pressed, drawn sunken.
    void setPressed(const QModelIndex& index, int button);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static int depthOf(const QModelIndex& index);

private:
    // A wrapped text's height, by its font, width and line limit.
    struct TextKey
    {
        QString text;
        int font = 0;
        int width = 0;
        int lineLimit = 0;

        friend bool operator==(const TextKey&, const TextKey&) = default;
        friend size_t qHash(const TextKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.font, key.width, key.lineLimit);
        }
    };

    int rowWidth() const;
    QSize buttonSize(const MemoryRowButton& button) const;
    // Makes the fonts again when the view's font changed.
    void makeFonts() const;
    static int fontIndex(MemoryRow::TextStyle style, bool bold);
    int wrappedHeight(MemoryRow::TextStyle style, bool bold, int width, const QString& text, int lineLimit) const;

    QTreeView* m_view;
    MemoryListModel* m_model;
    // Each style's font, made once per view font: a font made afresh looks its glyphs up again at every use.
    mutable QFont m_fontsMadeFrom;
    mutable QList<QFont> m_fonts;
    // Measuring text lays it out and shapes it; buttons and many caption lines repeat their texts from row to row.
    mutable QHash<QString, QSize> m_buttonSizes;
    mutable QHash<TextKey, int> m_textHeights;
    QPersistentModelIndex m_pressedIndex;
    int m_pressedButton = -1;
};
