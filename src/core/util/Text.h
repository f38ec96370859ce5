#pragma once

#include <QString>

// "Characters" are grapheme clusters, as the user sees them.
namespace Text {

qsizetype graphemeCount(const QString& text);
// The first n grapheme clusters (the whole text when it is shorter).
QString prefix(const QString& text, qsizetype n);
// White space and line breaks removed at both ends.
QString trimmed(const QString& text);
// Plain text order by Unicode scalar values (code points), not UTF-16 code units: they differ once a text holds a
// character outside the basic plane.
bool scalarLess(const QString& a, const QString& b);
struct ScalarLess
{
    bool operator()(const QString& a, const QString& b) const { return scalarLess(a, b); }
};

} // namespace Text
