#include "memory/MemoryListModel.h"

#include <QHash>
#include <QSet>

namespace {

// Keys must be unique among siblings; a store may hold two records with one id, so repeats get a suffix.
QList<MemoryRowNode> withUniqueKeys(const QList<MemoryRowNode>& rows)
{
    QSet<QString> seen;
    seen.reserve(rows.size());
    bool repeated = false;
    for (const MemoryRowNode& node : rows) {
        if (seen.contains(node.row.key)) {
            repeated = true;
            break;
        }
        seen.insert(node.row.key);
    }
    if (!repeated)
        return rows;
    QList<MemoryRowNode> unique = rows;
    seen.clear();
    for (MemoryRowNode& node : unique) {
        QString key = node.row.key;
        for (int n = 2; seen.contains(key); ++n)
            key = node.row.key + QLatin1Char('#') + QString::number(n);
        node.row.key = key;
        seen.insert(key);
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
    return node ? &node->row : nullptr;
}

QModelIndex MemoryListModel::indexOfKeys(const QStringList& keys) const
{
    const Node* node = &m_root;
    for (const QString& key : keys) {
        const Node* next = nullptr;
        for (const auto& child : node->children) {
            if (child->row.key == key) {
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
        QStringList parts{node->row.overline, node->row.title + node->row.titleSuffix};
        for (const MemoryRowLine& line : node->row.lines)
            parts.append(line.text);
        parts.append(node->row.trailing);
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
    if (node->row.selectable && node->row.kind == MemoryRow::Kind::item)
        flags |= Qt::ItemIsSelectable;
    if (node->children.empty())
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

std::unique_ptr<MemoryListModel::Node> MemoryListModel::build(const MemoryRowNode& wanted, Node* parent) const
{
    auto node = std::make_unique<Node>();
    node->row = wanted.row;
    node->parent = parent;
    const QList<MemoryRowNode> children = withUniqueKeys(wanted.children);
    node->children.reserve(size_t(children.size()));
    for (const MemoryRowNode& child : children) {
        node->children.push_back(build(child, node.get()));
        node->children.back()->position = int(node->children.size() - 1);
    }
    return node;
}

void MemoryListModel::renumber(Node& parent, size_t from)
{
    for (size_t p = from; p < parent.children.size(); ++p)
        parent.children[p]->position = int(p);
}

void MemoryListModel::update(Node& node, const MemoryRowNode& wanted)
{
    if (!(node.row == wanted.row)) {
        node.row = wanted.row;
        node.measuredWidth = -1;
        const QModelIndex at = indexOf(&node);
        Q_EMIT dataChanged(at, at);
    }
    sync(node, wanted.children);
}

void MemoryListModel::sync(Node& parent, const QList<MemoryRowNode>& wantedRows)
{
    const QList<MemoryRowNode> wanted = withUniqueKeys(wantedRows);
    auto& kids = parent.children;
    if (kids.empty() && wanted.isEmpty())
        return;
    const QModelIndex parentIndex = indexOf(&parent);

    QHash<QString, qsizetype> wantedKeys;
    wantedKeys.reserve(wanted.size());
    for (qsizetype j = 0; j < wanted.size(); ++j)
        wantedKeys.insert(wanted[j].row.key, j);
    QSet<QString> present;
    present.reserve(qsizetype(kids.size()));
    for (const auto& kid : kids)
        present.insert(kid->row.key);

    size_t i = 0;
    qsizetype j = 0;
    while (j < wanted.size()) {
        if (i < kids.size() && kids[i]->row.key == wanted[j].row.key) {
            update(*kids[i], wanted[j]);
            ++i;
            ++j;
            continue;
        }
        if (i < kids.size() && !wantedKeys.contains(kids[i]->row.key)) {
            // A run of rows that are gone.
            size_t end = i;
            while (end + 1 < kids.size() && !wantedKeys.contains(kids[end + 1]->row.key))
                ++end;
            beginRemoveRows(parentIndex, int(i), int(end));
            for (size_t k = i; k <= end; ++k)
                present.remove(kids[k]->row.key);
            kids.erase(kids.begin() + qsizetype(i), kids.begin() + qsizetype(end) + 1);
            renumber(parent, i);
            endRemoveRows();
            continue;
        }
        if (!present.contains(wanted[j].row.key)) {
            // A run of new rows.
            qsizetype end = j;
            while (end + 1 < wanted.size() && !present.contains(wanted[end + 1].row.key))
                ++end;
            const qsizetype count = end - j + 1;
            beginInsertRows(parentIndex, int(i), int(i + size_t(count) - 1));
            std::vector<std::unique_ptr<Node>> added;
            added.reserve(size_t(count));
            for (qsizetype k = j; k <= end; ++k)
                added.push_back(build(wanted[k], &parent));
            kids.insert(kids.begin() + qsizetype(i), std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
            renumber(parent, i);
            endInsertRows();
            i += size_t(count);
            j = end + 1;
            continue;
        }
        // The row is further down: move it up here, then match it.
        size_t k = i + 1;
        while (k < kids.size() && kids[k]->row.key != wanted[j].row.key)
            ++k;
        if (k >= kids.size())
            break;
        beginMoveRows(parentIndex, int(k), int(k), parentIndex, int(i));
        std::unique_ptr<Node> moved = std::move(kids[k]);
        kids.erase(kids.begin() + qsizetype(k));
        kids.insert(kids.begin() + qsizetype(i), std::move(moved));
        renumber(parent, i);
        endMoveRows();
    }
    if (i < kids.size()) {
        beginRemoveRows(parentIndex, int(i), int(kids.size() - 1));
        kids.erase(kids.begin() + qsizetype(i), kids.end());
        endRemoveRows();
    }
}
