#pragma once

#include <QAbstractItemModel>
#include <QList>

#include <memory>
#include <vector>

#include "memory/MemoryRow.h"

// The rows of a memory list as a tree: headings (or standalone rows) at the top, their rows under them, and an
// expandable row's detail under it. `setRows` changes only what differs, row by row, matched by key, so a refresh
// keeps every untouched row's index: the view keeps its scroll position, expanded rows and selection. A node handed
// in again (the same built node) is known unchanged, subtree and all, without comparing its texts.
class MemoryListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit MemoryListModel(QObject* parent = nullptr);
    ~MemoryListModel() override;

    void setRows(const QList<MemoryRowNode>& rows);

    // Null for an invalid index.
    const MemoryRow* rowAt(const QModelIndex& index) const;
    // The row reached by following keys from the top; invalid when a key is missing.
    QModelIndex indexOfKeys(const QStringList& keys) const;

    // The height a delegate measured for this row at this width, or -1.
    int cachedHeight(const QModelIndex& index, int width) const;
    void cacheHeight(const QModelIndex& index, int width, int height) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node
    {
        // What the row shows, its key made unique among its siblings.
        MemoryRowNode source;
        // Kept here, as the view asks every row for its flags at every relayout.
        bool selectable = false;
        Node* parent = nullptr;
        int position = 0;
        std::vector<std::unique_ptr<Node>> children;
        mutable int measuredWidth = -1;
        mutable int measuredHeight = 0;
    };

    Node* nodeAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    void sync(Node& parent, const QList<MemoryRowNode>& wanted);
    // Places wanted[from, to) in place of parent's children from `at` up to the last `kept` ones.
    void syncMiddle(Node& parent, const QList<MemoryRowNode>& wanted, size_t at, size_t kept, qsizetype from,
                    qsizetype to);
    void update(Node& node, const MemoryRowNode& wanted);
    std::unique_ptr<Node> build(const MemoryRowNode& wanted, Node* parent) const;
    static void renumber(Node& parent, size_t from);
    static void take(Node& node, const MemoryRowNode& source);

    Node m_root;
};
