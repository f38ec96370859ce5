/*
 * Holds memory rows as a tree for Qt's item views and turns each new list into the removals,
 * insertions, moves and row updates that lead to it from the old one, with no model reset. sync
 * matches both ends of a list by key, hands the stretch between to syncMiddle, and is called again
 * through update for a matched row's children. An index carries its parent node and a row number,
 * so a node's position must equal its slot among its siblings.
 */
#include "memory/MemoryListModel.h"

#include <QSet>

#include <algorithm>

namespace {

const QString& keyOf(const MemoryRowNode& node)
{
    return node.row().key;
}

// Keys must be unique among siblings; a store may hold two records with one id, so repeats get a suffix.
QList<MemoryRowNode> withUniqueKeys(const QList<MemoryRowNode>& rows)
{
    if (rows.size() < 2)
        return rows;
    QSet<QString> seen;
    seen.reserve(rows.size());
    qsizetype first = 0;
    // Walks to the first repeat; a list without one goes back as it came, with nothing renamed.
    while (first < rows.size() && !seen.contains(keyOf(rows[first])))
        seen.insert(keyOf(rows[first++]));
    if (first == rows.size())
        return rows;
    QList<MemoryRowNode> unique = rows;
    for (qsizetype i = first; i < rows.size(); ++i) {
        const QString& key = keyOf(rows[i]);
        QString candidate = key;
        // Counts up from 2 until the key is free. Keys a, a, a#2 become a, a#2, a#2#2: the second
        // row takes a#2, so the third, whose own key that was, has to move on.
        for (int n = 2; seen.contains(candidate); ++n)
            candidate = key + QLatin1Char('#') + QString::number(n);
        if (candidate != key)
            unique[i] = rows[i].withKey(candidate);
        seen.insert(candidate);
    }
    return unique;
}

} // namespace

MemoryListModel::MemoryListModel(QObject* parent) : QAbstractItemModel(parent) {}

MemoryListModel::~MemoryListModel() = default;

void MemoryListModel::setRows(const QList<MemoryRowNode>& rows)
{
    sync(m_root, rows);
}

// The index's pointer is the parent node, and the row number picks the child within it. A foreign
// index or a row past the current children gives null.
MemoryListModel::Node* MemoryListModel::nodeAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    auto* parent = static_cast<Node*>(index.internalPointer());
    if (!parent || index.row() < 0 || size_t(index.row()) >= parent->children.size())
        return nullptr;
    return parent->children[size_t(index.row())].get();
}

QModelIndex MemoryListModel::indexOf(const Node* node) const
{
    if (!node || node == &m_root)
        return {};
    return createIndex(node->position, 0, node->parent);
}

const MemoryRow* MemoryListModel::rowAt(const QModelIndex& index) const
{
    const Node* node = nodeAt(index);
    return node ? &node->source.row() : nullptr;
}

QModelIndex MemoryListModel::indexOfKeys(const QStringList& keys) const
{
    const Node* node = &m_root;
    for (const QString& key : keys) {
        const Node* next = nullptr;
        for (const auto& child : node->children) {
            if (keyOf(child->source) == key) {
                next = child.get();
                break;
            }
        }
        if (!next)
            return {};
        node = next;
    }
    return indexOf(node);
}

int MemoryListModel::cachedHeight(const QModelIndex& index, int width) const
{
    const Node* node = nodeAt(index);
    // A height counts for the width it was measured at. A row just built or changed has width -1,
    // so it answers -1 until measured again.
    return node && node->measuredWidth == width ? node->measuredHeight : -1;
}

void MemoryListModel::cacheHeight(const QModelIndex& index, int width, int height) const
{
    if (const Node* node = nodeAt(index)) {
        node->measuredWidth = width;
        node->measuredHeight = height;
    }
}

QModelIndex MemoryListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const Node* owner = parent.isValid() ? nodeAt(parent) : &m_root;
    if (!owner || size_t(row) >= owner->children.size())
        return {};
    return createIndex(row, 0, const_cast<Node*>(owner));
}

QModelIndex MemoryListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOf(static_cast<const Node*>(child.internalPointer()));
}

int MemoryListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const Node* owner = parent.isValid() ? nodeAt(parent) : &m_root;
    return owner ? int(owner->children.size()) : 0;
}

int MemoryListModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant MemoryListModel::data(const QModelIndex& index, int role) const
{
    const Node* node = nodeAt(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const MemoryRow& row = node->source.row();
        QStringList parts{row.overline, row.title + row.titleSuffix};
        for (const MemoryRowLine& line : row.lines)
            parts.append(line.text);
        parts.append(row.trailing);
        // Rows without an overline or trailing text leave no blank line. The suffix joins the
        // title directly: Inbox and " (3)" read as one line, Inbox (3).
        parts.removeAll(QString());
        return parts.join(QLatin1Char('\n'));
    }
    return {};
}

Qt::ItemFlags MemoryListModel::flags(const QModelIndex& index) const
{
    const Node* node = nodeAt(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (node->selectable)
        flags |= Qt::ItemIsSelectable;
    if (node->children.empty())
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

// Makes a node with its whole subtree and emits nothing, as syncMiddle calls it inside an
// insertion. The returned node's own position is still 0; the loop below sets it for children,
// renumber for the topmost nodes.
std::unique_ptr<MemoryListModel::Node> MemoryListModel::build(const MemoryRowNode& wanted, Node* parent) const
{
    auto node = std::make_unique<Node>();
    take(*node, wanted);
    node->parent = parent;
    const QList<MemoryRowNode> children = withUniqueKeys(wanted.children());
    node->children.reserve(size_t(children.size()));
    for (const MemoryRowNode& child : children) {
        node->children.push_back(build(child, node.get()));
        node->children.back()->position = int(node->children.size() - 1);
    }
    return node;
}

// indexOf reads position, so this has to run after the children change and before the matching end
// call, when views may ask for indexes again.
void MemoryListModel::renumber(Node& parent, size_t from)
{
    for (size_t p = from; p < parent.children.size(); ++p)
        parent.children[p]->position = int(p);
}

void MemoryListModel::take(Node& node, const MemoryRowNode& source)
{
    node.source = source;
    // A heading stays unselectable even when its row asks otherwise.
    node.selectable = source.row().selectable && source.row().kind == MemoryRow::Kind::item;
}

void MemoryListModel::update(Node& node, const MemoryRowNode& wanted)
{
    if (node.source.isSharedWith(wanted))
        return;
    const bool changed = !(node.source.row() == wanted.row());
    take(node, wanted);
    if (changed) {
        node.measuredWidth = -1;
        const QModelIndex at = indexOf(&node);
        Q_EMIT dataChanged(at, at);
    }
    // Runs for an unchanged row too: the detail under it can differ while its own texts are equal.
    sync(node, wanted.children());
}

void MemoryListModel::sync(Node& parent, const QList<MemoryRowNode>& wantedRows)
{
    auto& kids = parent.children;
    if (kids.empty() && wantedRows.isEmpty())
        return;
    QList<MemoryRowNode> wanted = wantedRows;
    // The runs at both ends that already stand in place. After a refresh that changed a row or two they are nearly
    // every row, matched in one pass without hashing a key.
    size_t head = 0;
    size_t tail = 0;
    const auto matchEnds = [&] {
        const size_t have = kids.size();
        const size_t want = size_t(wanted.size());
        const size_t shorter = std::min(have, want);
        const auto same = [&](size_t i, size_t j) {
            const MemoryRowNode& source = kids[i]->source;
            const MemoryRowNode& row = wanted[qsizetype(j)];
            return source.isSharedWith(row) || keyOf(source) == keyOf(row);
        };
        head = 0;
        while (head < shorter && same(head, head))
            ++head;
        tail = 0;
        // The bound keeps the two runs from claiming one row twice. With a, b, c, d standing and
        // a, x, c, d wanted, head is 1 and tail 2, which leaves b and x for syncMiddle.
        while (tail < shorter - head && same(have - 1 - tail, want - 1 - tail))
            ++tail;
    };
    matchEnds();
    if (head + tail < size_t(wanted.size())) {
        // Rows to place: their keys must be unique first. (Rows matched in place have their siblings' unique keys.)
        wanted = withUniqueKeys(wanted);
        // The suffixes can change what matches, so the ends are counted again: standing a, a#2
        // against wanted a, a gives head 1 at first and 2 after renaming.
        matchEnds();
    }
    const size_t have = kids.size();
    const qsizetype want = wanted.size();
    for (size_t i = 0; i < head; ++i)
        update(*kids[i], wanted[qsizetype(i)]);
    // update leaves the number of rows at this level alone, so counting back from the old size
    // still finds the tail.
    for (size_t t = 1; t <= tail; ++t)
        update(*kids[have - t], wanted[want - qsizetype(t)]);
    if (head + tail < have || qsizetype(head + tail) < want)
        syncMiddle(parent, wanted, head, tail, qsizetype(head), want - qsizetype(tail));
}

// Walks the wanted rows with j and the standing ones with i; the rows before i are already right.
// Keys must be unique on both sides, as the sets and the search for a moved row tell rows apart by
// key alone.
void MemoryListModel::syncMiddle(Node& parent, const QList<MemoryRowNode>& wanted, size_t at, size_t kept,
                                 qsizetype from, qsizetype to)
{
    auto& kids = parent.children;
    const QModelIndex parentIndex = indexOf(&parent);
    // Worked out anew at each use, as removals and insertions shift the kept tail.
    const auto end = [&] { return kids.size() - kept; };

    QSet<QString> wantedKeys;
    wantedKeys.reserve(to - from);
    for (qsizetype j = from; j < to; ++j)
        wantedKeys.insert(keyOf(wanted[j]));
    QSet<QString> present;
    present.reserve(qsizetype(end() - at));
    for (size_t i = at; i < end(); ++i)
        present.insert(keyOf(kids[i]->source));

    size_t i = at;
    qsizetype j = from;
    while (j < to) {
        if (i < end() && keyOf(kids[i]->source) == keyOf(wanted[j])) {
            update(*kids[i], wanted[j]);
            ++i;
            ++j;
            continue;
        }
        if (i < end() && !wantedKeys.contains(keyOf(kids[i]->source))) {
            // A run of rows that are gone.
            size_t last = i;
            while (last + 1 < end() && !wantedKeys.contains(keyOf(kids[last + 1]->source)))
                ++last;
            beginRemoveRows(parentIndex, int(i), int(last));
            for (size_t k = i; k <= last; ++k)
                present.remove(keyOf(kids[k]->source));
            kids.erase(kids.begin() + qsizetype(i), kids.begin() + qsizetype(last) + 1);
            renumber(parent, i);
            endRemoveRows();
            continue;
        }
        if (!present.contains(keyOf(wanted[j]))) {
            // A run of new rows.
            qsizetype last = j;
            // The run stops at a key that still stands further down, since that row is to be moved
            // with its expansion and selection, not built anew.
            while (last + 1 < to && !present.contains(keyOf(wanted[last + 1])))
                ++last;
            const qsizetype count = last - j + 1;
            beginInsertRows(parentIndex, int(i), int(i + size_t(count) - 1));
            std::vector<std::unique_ptr<Node>> added;
            added.reserve(size_t(count));
            for (qsizetype k = j; k <= last; ++k)
                added.push_back(build(wanted[k], &parent));
            kids.insert(kids.begin() + qsizetype(i), std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
            renumber(parent, i);
            endInsertRows();
            i += size_t(count);
            j = last + 1;
            continue;
        }
        // The row is further down: move it up here, then match it.
        size_t k = i + 1;
        while (k < end() && keyOf(kids[k]->source) != keyOf(wanted[j]))
            ++k;
        if (k >= end())
            break;
        // k is past i, so this is an upward move, where Qt's destination row is simply the final
        // place. For a, b, c becoming c, a, b, one move takes c from 2 to 0, and then all three
        // match.
        beginMoveRows(parentIndex, int(k), int(k), parentIndex, int(i));
        std::unique_ptr<Node> moved = std::move(kids[k]);
        kids.erase(kids.begin() + qsizetype(k));
        kids.insert(kids.begin() + qsizetype(i), std::move(moved));
        renumber(parent, i);
        endMoveRows();
    }
    // Standing rows left once the wanted ones run out. With a, b becoming a, head is 1, the loop
    // has nothing to do, and b goes here.
    if (i < end()) {
        const size_t last = end() - 1;
        beginRemoveRows(parentIndex, int(i), int(last));
        kids.erase(kids.begin() + qsizetype(i), kids.begin() + qsizetype(last) + 1);
        renumber(parent, i);
        endRemoveRows();
    }
}
