#pragma once

#include <QList>
#include <QString>

#include <memory>

// A button drawn inside a memory row. `action` is the owning window's own code for it.
struct MemoryRowButton
{
    enum class Style
    {
        plain,
        destructive
    };

    QString text;
    int action = 0;
    Style style = Style::plain;

    friend bool operator==(const MemoryRowButton&, const MemoryRowButton&) = default;
};

// A line of text under a row's title.
struct MemoryRowLine
{
    enum class Style
    {
        body,
        headline,
        callout,
        caption,
        caption2
    };

    QString text;
    Style style = Style::caption;
    bool secondary = true;
    // Wrapped lines shown at most; 0: all.
    int maxLines = 0;

    friend bool operator==(const MemoryRowLine&, const MemoryRowLine&) = default;
};

// What one row of a memory list shows. Every text is drawn as plain text. A row is a heading, an ordinary row
// (texts on the leading side, trailing texts and buttons on the other), or the hidden detail of an expandable row.
struct MemoryRow
{
    enum class Kind
    {
        heading,
        item,
        detail
    };
    using TextStyle = MemoryRowLine::Style;

    // Unique among its siblings; what keeps a row (and its scroll, selection and expansion) across refreshes.
    QString key;
    Kind kind = Kind::item;
    // A caption line above the title.
    QString overline;
    QString title;
    TextStyle titleStyle = TextStyle::body;
    bool titleBold = false;
    bool titleSecondary = false;
    // Drawn right after the title, in the secondary colour.
    QString titleSuffix;
    QList<MemoryRowLine> lines;
    // Between the lines.
    int lineSpacing = 0;
    // On the trailing side, before the buttons.
    QString trailing;
    TextStyle trailingStyle = TextStyle::caption;
    bool trailingSecondary = true;
    bool chevron = false;
    QList<MemoryRowButton> buttons;
    // A click anywhere on the row acts (the window's row action).
    bool clickable = false;
    // The row's one child is its detail, shown while the row is expanded.
    bool expandable = false;
    bool selectable = true;
    // Extra space above and below the row's content.
    int padding = 4;

    friend bool operator==(const MemoryRow&, const MemoryRow&) = default;
};

// A row with the rows under it (a heading's rows, an expandable row's detail). Copies share one immutable node, so
// handing the same built node to the list again costs it one pointer comparison, not a comparison of every text.
class MemoryRowNode
{
public:
    MemoryRowNode();
    explicit MemoryRowNode(MemoryRow row);
    MemoryRowNode(MemoryRow row, QList<MemoryRowNode> children);

    const MemoryRow& row() const { return m_data->row; }
    const QList<MemoryRowNode>& children() const { return m_data->children; }
    // Whether both are copies of one built node (and so certainly equal).
    bool isSharedWith(const MemoryRowNode& other) const { return m_data == other.m_data; }
    // The same node with another key.
    MemoryRowNode withKey(const QString& key) const;

    friend bool operator==(const MemoryRowNode& a, const MemoryRowNode& b)
    {
        return a.m_data == b.m_data || (a.row() == b.row() && a.children() == b.children());
    }

private:
    struct Data
    {
        MemoryRow row;
        QList<MemoryRowNode> children;
    };

    std::shared_ptr<const Data> m_data;
};
