/*
 * Runs a table of note texts through NotesMarkdown::parse and compares the whole list of lines
 * each one yields, so a missing, extra or reordered line fails its case.
 */
#include <gtest/gtest.h>

#include "meetings/NotesMarkdown.h"
#include "support/QtPrinters.h"

// Stays outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, in the namespace of the line type.
static void PrintTo(const NotesMarkdownLine& line, std::ostream* os)
{
    // Indexed by the kind's numeric value, so the order must match the enum's, and a new kind
    // needs its name here.
    static const char* const kinds[] = {"heading", "bullet", "body", "blank"};
    *os << kinds[int(line.kind)] << "(\"" << line.text.toStdString() << "\")";
}

namespace {

using Line = NotesMarkdownLine;

struct ParseCase
{
    const char* name;
    QString text;
    QList<NotesMarkdownLine> lines;
};

} // namespace

TEST(NotesMarkdown, ParsesEachLineByItsMarker)
{
    // Trimming comes before the marker check, and the marker takes just one space with it: "  -
    // indented" becomes "-  indented", then a bullet holding " indented". CR and LF each split, so
    // "a\r\nb" has an empty piece between its two body lines.
    const QList<ParseCase> cases{
        {"the four kinds",
         QStringLiteral("## Topics\n- [00:12] Kickoff\n\n### Detail"),
         {Line::heading("Topics"), Line::bullet("[00:12] Kickoff"), Line::blank(), Line::body("### Detail")}},
        {"single-sign heading", QStringLiteral("# Summary"), {Line::heading("Summary")}},
        {"empty text is one blank line", QString(), {Line::blank()}},
        {"marker text is not trimmed again",
         QStringLiteral("  -  indented\n#  Title"),
         {Line::bullet(" indented"), Line::heading(" Title")}},
        {"markers need their space",
         QStringLiteral("#Title\n-item\n##\n-"),
         {Line::body("#Title"), Line::body("-item"), Line::body("##"), Line::body("-")}},
        {"tabs and wide spaces are trimmed",
         QStringLiteral("\t- a\u00A0\n\u3000body\t"),
         {Line::bullet("a"), Line::body("body")}},
        {"whitespace-only is blank", QStringLiteral(" \t "), {Line::blank()}},
        {"CR LF gives an extra blank", QStringLiteral("a\r\nb"), {Line::body("a"), Line::blank(), Line::body("b")}},
        {"every separator splits",
         QStringLiteral("a\rb\u2028c\u2029d\u0085e\vf\fg"),
         {Line::body("a"), Line::body("b"), Line::body("c"), Line::body("d"), Line::body("e"), Line::body("f"),
          Line::body("g")}},
        {"trailing newline keeps its empty piece", QStringLiteral("- x\n"), {Line::bullet("x"), Line::blank()}},
        {"inline markup stays", QStringLiteral("**bold** and `code`"), {Line::body("**bold** and `code`")}},
        {"a heading may hold a bullet marker", QStringLiteral("## - x"), {Line::heading("- x")}},
    };
    // EXPECT lets the remaining cases run after a mismatch; the name tells which one failed.
    for (const ParseCase& c : cases)
        EXPECT_EQ(NotesMarkdown::parse(c.text), c.lines) << c.name;
}
