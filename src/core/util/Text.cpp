#include "util/Text.h"

#include <algorithm>

#include <QTextBoundaryFinder>

namespace Text {

namespace {

bool isAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80 || c == QLatin1Char('\r'))
            return false;
    return true;
}

} // namespace

qsizetype graphemeCount(const QString& text)
{
    // ASCII without CR has one grapheme per code unit; skip the boundary finder for the common case.
    if (isAscii(text))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString prefix(const QString& text, qsizetype n)
{
    if (n <= 0)
        return QString();
    if (isAscii(text))
        return text.left(n);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype pos = 0;
    while (count < n) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        pos = next;
        ++count;
    }
    return text.left(pos);
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

bool scalarLess(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x == y)
            continue;
        // Surrogates (0xD800-0xDFFF) encode scalars above 0xFFFF, so they rank above every other code unit.
        const auto rank = [](char16_t c) { return QChar::isSurrogate(c) ? char32_t(c) + 0x10000 : char32_t(c); };
        return rank(x) < rank(y);
    }
    return a.size() < b.size();
}

} // namespace Text
