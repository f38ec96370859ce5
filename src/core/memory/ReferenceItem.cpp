/*
 * Provides the two orderings used for reference memory: texts by Unicode code point and items by
 * time of update. The text order compares UTF-16 units and only remaps the first pair that
 * differs, so no decoding of surrogate pairs is needed.
 */
#include "memory/ReferenceItem.h"

#include <algorithm>

namespace ReferenceMemory {

namespace {

// Maps a UTF-16 unit so that unit order equals code-point order: surrogates move above U+FFFF's range.
char16_t codePointKey(char16_t unit)
{
    // U+E000..U+FFFF move down to 0xD800..0xF7FF, into the room the surrogates leave.
    if (unit >= 0xE000)
        return static_cast<char16_t>(unit - 0x800);
    // Surrogates move up to 0xF800..0xFFFF. The unit 0xD83D becomes 0xF83D and so sorts after
    // U+FF01, which becomes 0xF701.
    if (unit >= 0xD800)
        return static_cast<char16_t>(unit + 0x2000);
    return unit;
}

} // namespace

bool codePointLess(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ua = pa[i].unicode();
        const char16_t ub = pb[i].unicode();
        if (ua != ub)
            return codePointKey(ua) < codePointKey(ub);
    }
    // One text is the beginning of the other, or both are equal: the shorter comes first, and
    // equal texts are not less.
    return a.size() < b.size();
}

void sortNewestFirst(QList<ReferenceItem>& items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const ReferenceItem& x, const ReferenceItem& y) { return x.updatedAt > y.updatedAt; });
}

} // namespace ReferenceMemory
