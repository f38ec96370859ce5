#pragma once

#include <QList>
#include <QString>

#include <utility>

// One line of meeting notes as the notes views draw it.
struct NotesMarkdownLine
{
    enum class Kind
    {
        heading,
        bullet,
        body,
        blank
    };

    Kind kind = Kind::blank;
    // Empty for a blank line.
    QString text;

    static NotesMarkdownLine heading(QString text) { return {Kind::heading, std::move(text)}; }
    static NotesMarkdownLine bullet(QString text) { return {Kind::bullet, std::move(text)}; }
    static NotesMarkdownLine body(QString text) { return {Kind::body, std::move(text)}; }
    static NotesMarkdownLine blank() { return {}; }

    friend bool operator==(const NotesMarkdownLine&, const NotesMarkdownLine&) = default;
};

// The small Markdown-like form the notes service writes: "## " and "# " headings, "- " bullets, plain lines.
// Nothing inline (emphasis, links, code) is interpreted.
namespace NotesMarkdown {

// One element per input line, in order; never fails. Every line and paragraph separator ends a line, so a CR LF
// pair yields an extra blank line.
QList<NotesMarkdownLine> parse(const QString& text);

} // namespace NotesMarkdown
