/*
 * Builds immutable shared row nodes; since a node's data is const, giving it another key means
 * building a new node, whose children still share theirs.
 */
#include "memory/MemoryRow.h"

MemoryRowNode::MemoryRowNode()
{
    // One empty node serves every default construction, so row() always has data to dereference.
    static const std::shared_ptr<const Data> empty = std::make_shared<const Data>();
    m_data = empty;
}

MemoryRowNode::MemoryRowNode(MemoryRow row) : MemoryRowNode(std::move(row), {}) {}

MemoryRowNode::MemoryRowNode(MemoryRow row, QList<MemoryRowNode> children)
    : m_data(std::make_shared<const Data>(Data{std::move(row), std::move(children)}))
{
}

MemoryRowNode MemoryRowNode::withKey(const QString& key) const
{
    MemoryRow renamed = row();
    renamed.key = key;
    return MemoryRowNode(std::move(renamed), children());
}
