#include "meetings/NotesMarkdown.h"

namespace {

bool isLineSeparator(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Spaces of every width and tabs; never a line break.
bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(const QString& piece)
{
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && isHorizontalSpace(piece.at(start)))
        ++start;
    while (end > start && isHorizontalSpace(piece.at(end - 1)))
        --end;
    return piece.mid(start, end - start);
}

NotesMarkdownLine classify(const QString& line)
{
    if (line.isEmpty())
        return NotesMarkdownLine::blank();
    // The longer heading marker first, so "## " never reads as "# " followed by "# ".
    if (line.startsWith(QStringLiteral("## ")))
        return NotesMarkdownLine::heading(line.mid(3));
    if (line.startsWith(QStringLiteral("# ")))
        return NotesMarkdownLine::heading(line.mid(2));
    if (line.startsWith(QStringLiteral("- ")))
        return NotesMarkdownLine::bullet(line.mid(2));
    return NotesMarkdownLine::body(line);
}

} // namespace

namespace NotesMarkdown {

QList<NotesMarkdownLine> parse(const QString& text)
{
    QList<NotesMarkdownLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineSeparator(text.at(i)))
            continue;
        lines.append(classify(trimmedHorizontally(text.mid(start, i - start))));
        start = i + 1;
    }
    return lines;
}

} // namespace NotesMarkdown
