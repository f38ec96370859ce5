/*
 * Tests how the list model turns one tree of rows into another when setRows is called again. Small
 * trees are built from keys, handed to the model twice, and the result is compared along with the
 * indexes held from before and the change signals sent in between. Rows are matched by key among
 * their siblings, so the tests are about identity as much as about content.
 */
#include <gtest/gtest.h>

#include <QPersistentModelIndex>

#include <map>

#include "memory/MemoryListModel.h"
#include "support/QtPrinters.h"

namespace {

// Without a title the key is shown. The test is for null, so a title passed as an empty but
// non-null string stays empty.
MemoryRowNode rowNode(const QString& key, const QString& title = {}, QList<MemoryRowNode> children = {})
{
    MemoryRow row;
    row.key = key;
    row.title = title.isNull() ? key : title;
    return {row, std::move(children)};
}

// An empty text gives no rows, because empty parts are skipped. The detail rows share one key
// throughout, which is allowed since they have different parents.
QList<MemoryRowNode> rowNodes(const QString& keys)
{
    QList<MemoryRowNode> rows;
    for (const QString& key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        rows.append(rowNode(key, key, {rowNode(QStringLiteral("detail"))}));
    return rows;
}

// The keys under `parent`, checking on the way that each index and its detail name their parent.
QStringList keysUnder(const MemoryListModel& model, const QModelIndex& parent = {})
{
    QStringList keys;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        EXPECT_EQ(index.row(), r);
        EXPECT_EQ(model.parent(index), parent);
        for (int d = 0; d < model.rowCount(index); ++d)
            EXPECT_EQ(model.parent(model.index(d, 0, index)), index);
        keys.append(model.rowAt(index)->key);
    }
    return keys;
}

// Collects what the model reports from the moment of construction. The connection holds this
// object's address, so it must stay in place, uncopied, for as long as the model may still change.
struct Changes
{
    explicit Changes(MemoryListModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this, &model](const QModelIndex& from, const QModelIndex& to) {
                             // One signal can cover several rows, both ends included. The titles
                             // are read while it is delivered, so they are the new ones.
                             for (int r = from.row(); r <= to.row(); ++r)
                                 titles.append(model.rowAt(model.index(r, 0, from.parent()))->title);
                         });
    }
    // The titles of the rows reported changed.
    QStringList titles;
};

} // namespace

// Each change of a list lands on the wanted rows in order, with repeated keys told apart, while every row that
// stays keeps its index (what keeps a view's scroll position, selection and expanded rows).
TEST(MemoryListModelTest, RowsFollowTheWantedListAndSurvivorsKeepTheirIndexes)
{
    struct Case
    {
        const char* before;
        const char* after;
        const char* expected;
    };
    // A repeated key gets a number from its second occurrence on. In the last case "a b c" becomes
    // "c a c": the old c moves to row 0 and keeps its index, b goes, and the second c is a new row
    // called c#2.
    const Case cases[] = {
        {"a b c d e", "a b c d e", "a b c d e"},
        {"a b c d e", "a b d e", "a b d e"},
        {"a b c d e", "x a b c d e", "x a b c d e"},
        {"a b c d e", "a b c d e x", "a b c d e x"},
        {"a b c d e", "a b x y c d e", "a b x y c d e"},
        {"a b c d e", "a c b d e", "a c b d e"},
        {"a b c d e", "e d c b a", "e d c b a"},
        {"a b c d e", "b x e a", "b x e a"},
        {"a b c", "", ""},
        {"", "a b", "a b"},
        {"a b", "a a b", "a a#2 b"},
        {"a b", "a b a", "a b a#2"},
        {"a a b", "a a b", "a a#2 b"},
        {"a a b", "a b", "a b"},
        {"a b c", "c a c", "c a c#2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        MemoryListModel model;
        model.setRows(rowNodes(QString::fromLatin1(c.before)));
        // Persistent indexes are moved along by the model and become invalid when their row is
        // removed. They are stored under the key the model reports, so a and a#2 do not collide.
        std::map<QString, QPersistentModelIndex> held;
        for (int r = 0; r < model.rowCount(); ++r)
            held[model.rowAt(model.index(r, 0))->key] = QPersistentModelIndex(model.index(r, 0));

        model.setRows(rowNodes(QString::fromLatin1(c.after)));

        const QStringList keys = keysUnder(model);
        EXPECT_EQ(keys, QString::fromLatin1(c.expected).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        for (const auto& [key, index] : held) {
            if (keys.contains(key)) {
                ASSERT_TRUE(index.isValid()) << key.toStdString();
                EXPECT_EQ(model.rowAt(index)->key, key);
            } else {
                EXPECT_FALSE(index.isValid()) << key.toStdString();
            }
        }
    }
}

// A row is reported changed only when what it shows changed, at any depth; a node handed in again, or built again
// alike, is not.
TEST(MemoryListModelTest, OnlyRowsWhoseTextsChangedAreReported)
{
    MemoryListModel model;
    const MemoryRowNode kept = rowNode("a", "A", {rowNode("detail", "A's detail")});
    model.setRows({rowNode("section", "Section",
                           {kept, rowNode("b", "B", {rowNode("detail", "B's detail")}), rowNode("c", "C")})});
    const QPersistentModelIndex b = model.index(1, 0, model.index(0, 0));
    // Attached after the first fill, so only the second setRows is recorded.
    Changes changes(model);

    model.setRows({rowNode("section", "Section",
                           {kept, rowNode("b", "B", {rowNode("detail", "B's new detail")}), rowNode("c", "C again")})});
    // B itself is absent: a change in a detail row is reported for that row and not for its
    // parent.
    EXPECT_EQ(changes.titles, (QStringList{"B's new detail", "C again"}));
    EXPECT_EQ(model.index(1, 0, model.index(0, 0)), QModelIndex(b));
    EXPECT_EQ(keysUnder(model, b), QStringList{"detail"});

    changes.titles.clear();
    model.setRows({rowNode("section", "Section",
                           {kept, rowNode("b", "B", {rowNode("detail", "B's new detail")}), rowNode("c", "C again")})});
    EXPECT_EQ(changes.titles, QStringList{});
}
