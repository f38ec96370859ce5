/*
 * Turns the parsed lines into a column of row widgets, built once in the constructor. Each line
 * adds one entry to both m_rows and m_rowTexts, so an index means the same line in either list.
 * The kind of line decides the row's layout, its margins and whether its text can be selected.
 */
#include "meetings/NotesMarkdownText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "meetings/NotesTextStyles.h"

namespace {

QLabel* verbatimLabel(const QString& text, bool selectable, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Set before the text, so that QLabel does not guess at rich text when a note contains tags.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Top, not the default vertical centre: a wrapping label can be given more height than its text needs, and its
    // text would then drift below the row's bullet and widen the gap before the next section.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

NotesMarkdownText::NotesMarkdownText(QString markdown, QWidget* parent)
    : QWidget(parent), m_markdown(std::move(markdown))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Parses the member, because the parameter has been moved from by now.
    for (const NotesMarkdownLine& line : NotesMarkdown::parse(m_markdown)) {
        auto* row = new QWidget(this);
        QLabel* text = nullptr;
        switch (line.kind) {
        case NotesMarkdownLine::Kind::heading: {
            auto* layout = new QVBoxLayout(row);
            layout->setContentsMargins(0, 6, 0, 0);
            text = verbatimLabel(line.text, false, row);
            text->setFont(NotesTextStyles::headline(font()));
            layout->addWidget(text);
            break;
        }
        case NotesMarkdownLine::Kind::bullet: {
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            auto* mark = new QLabel(QStringLiteral("•"), row);
            // Mark and text are both aligned to the top, so the bullet stays beside the first line
            // when the text wraps.
            layout->addWidget(mark, 0, Qt::AlignTop);
            text = verbatimLabel(line.text, true, row);
            layout->addWidget(text, 1, Qt::AlignTop);
            break;
        }
        case NotesMarkdownLine::Kind::body: {
            auto* layout = new QVBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            text = verbatimLabel(line.text, true, row);
            layout->addWidget(text);
            break;
        }
        case NotesMarkdownLine::Kind::blank:
            // The text pointer stays null here. With the column's spacing of 4 on both sides, the
            // gap between the neighbouring rows comes to 12.
            row->setFixedHeight(4);
            break;
        }
        column->addWidget(row);
        // Append to both lists together, even for a null label, or rowText would answer for the
        // wrong row.
        m_rows.append(row);
        m_rowTexts.append(text);
    }
}
