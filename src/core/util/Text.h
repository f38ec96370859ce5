#pragma once

#include <QString>

// "Characters" are grapheme clusters, as the user sees them.
namespace Text {

qsizetype graphemeCount(const QString& text);
// The first n grapheme clusters (the whole text when it is shorter).
QString prefix(const QString& text, qsizetype n);
// White space and line breaks removed at both ends.
QString trimmed(const QString& text);

} // namespace Text
