/*
 * Reads a single escaped character at a given position, written as an HTML entity, a JSON escape
 * or percent-encoded UTF-8. Each reader gives the character and the index just past its escape, or
 * nothing when it finds no escape it knows there, so a caller can go on from that index. The
 * percent reader leans on the entity reader, because the percent sign may itself be written as an
 * entity.
 */
#include "net/TextEscapes.h"

#include <QChar>
#include <QString>

namespace {

std::optional<uint> hexValue(QStringView digits)
{
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

// Gives -1 for a character that is no hex digit, which lets percentByteAt check both digits before
// it combines them.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

struct PercentByte
{
    uint value;
    qsizetype end;
};

// Where a percent sign at `at` ends: the sign itself, or an entity of it (`&#37;`), as a page shows an escaped URL.
std::optional<qsizetype> percentSignEnd(QStringView text, qsizetype at)
{
    if (at >= text.size())
        return std::nullopt;
    if (text[at] == u'%')
        return at + 1;
    if (text[at] == u'&') {
        if (const auto entity = TextEscapes::entityAt(text, at); entity && entity->character == U'%')
            return entity->end;
    }
    return std::nullopt;
}

// One byte as `%XX` at `at`, or as `%25XX` when escaped twice.
std::optional<PercentByte> percentByteAt(QStringView text, qsizetype at, bool twice)
{
    const std::optional<qsizetype> sign = percentSignEnd(text, at);
    if (!sign)
        return std::nullopt;
    // `sign` is already past the percent sign, so the twice-escaped form skips only "25": in
    // "%257E" the sign ends at 1, the digits start at 3 and the byte is 0x7E, ending at 5.
    const qsizetype digits = *sign + (twice ? 2 : 0);
    // The length test must come first: it also keeps the two look-ups of "25" inside the text.
    if (digits + 2 > text.size() || (twice && (text[*sign] != u'2' || text[*sign + 1] != u'5')))
        return std::nullopt;
    const int high = hexDigit(text[digits]);
    const int low = hexDigit(text[digits + 1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return PercentByte{uint(high * 16 + low), digits + 2};
}

} // namespace

namespace TextEscapes {

std::optional<Reading> entityAt(QStringView text, qsizetype at)
{
    if (!text.mid(at).startsWith(u'&'))
        return std::nullopt;
    qsizetype start = at + 1;
    // An entity escaped once more is read in one go: for "&amp;#126;" start moves from 1 to 5, the
    // name is "#126" and the end is 10. Without a "#" after it, "&amp;" is read as a plain
    // ampersand.
    if (text.mid(start).startsWith(u"amp;", Qt::CaseInsensitive) && text.mid(start + 4).startsWith(u'#'))
        start += 4;
    // The semicolon must be among the next ten characters, so a name has at most nine, and a stray
    // "&" does not search the whole text. An empty name is refused too, which makes name[0] below
    // valid.
    const qsizetype semicolon = text.mid(start, 10).indexOf(u';');
    if (semicolon < 1)
        return std::nullopt;
    const QStringView name = text.mid(start, semicolon);
    const qsizetype end = start + semicolon + 1;
    std::optional<uint> code;
    if (name.size() > 2 && (name[1] == u'x' || name[1] == u'X') && name[0] == u'#') {
        code = hexValue(name.mid(2));
    } else if (name[0] == u'#') {
        bool ok = false;
        const uint value = name.mid(1).toUInt(&ok, 10);
        if (ok)
            code = value;
    } else {
        static const std::pair<const char16_t*, char32_t> named[] = {
            {u"amp", U'&'}, {u"lt", U'<'}, {u"gt", U'>'}, {u"quot", U'"'}, {u"apos", U'\''}, {u"percnt", U'%'}};
        for (const auto& [entity, character] : named) {
            if (name.compare(QStringView(entity), Qt::CaseInsensitive) == 0)
                return Reading{character, end};
        }
    }
    if (!code || *code == 0 || *code > 0x10FFFF)
        return std::nullopt;
    return Reading{char32_t(*code), end};
}

std::optional<Reading> jsonEscapeAt(QStringView text, qsizetype at)
{
    if (!text.mid(at).startsWith(u'\\') || at + 1 >= text.size())
        return std::nullopt;
    const char16_t escaped = text[at + 1].unicode();
    if (escaped != u'u') {
        static const std::pair<char16_t, char32_t> shortEscapes[] = {{u'"', U'"'},  {u'\\', U'\\'}, {u'/', U'/'},
                                                                     {u'b', U'\b'}, {u'f', U'\f'},  {u'n', U'\n'},
                                                                     {u'r', U'\r'}, {u't', U'\t'}};
        for (const auto& [letter, character] : shortEscapes) {
            if (escaped == letter)
                return Reading{character, at + 2};
        }
        return std::nullopt;
    }
    // mid() shortens a slice at the end of the text, so without the length test a cut-off escape
    // with fewer than four digits could still be read.
    const std::optional<uint> unit = text.size() >= at + 6 ? hexValue(text.mid(at + 2, 4)) : std::nullopt;
    if (!unit)
        return std::nullopt;
    if (QChar::isHighSurrogate(*unit) && text.mid(at + 6).startsWith(u"\\u") && text.size() >= at + 12) {
        if (const std::optional<uint> low = hexValue(text.mid(at + 8, 4)); low && QChar::isLowSurrogate(*low))
            return Reading{QChar::surrogateToUcs4(char16_t(*unit), char16_t(*low)), at + 12};
    }
    // A surrogate half without its partner is returned as it is, so a caller that needs a whole
    // character has to test for it, as decodedJsonEscapes does.
    return Reading{char32_t(*unit), at + 6};
}

std::optional<Reading> percentEscapeAt(QStringView text, qsizetype at, bool twice)
{
    const std::optional<PercentByte> lead = percentByteAt(text, at, twice);
    if (!lead)
        return std::nullopt;
    if (lead->value < 0x80)
        return Reading{char32_t(lead->value), lead->end};
    int following = 0;
    char32_t code = 0;
    // The smallest code that needs this many bytes; a lower result means an overlong form, such as
    // C0 AF for "/" (0x2F, below 0x80).
    char32_t least = 0;
    if ((lead->value & 0xE0) == 0xC0) {
        following = 1;
        code = lead->value & 0x1F;
        least = 0x80;
    } else if ((lead->value & 0xF0) == 0xE0) {
        following = 2;
        code = lead->value & 0x0F;
        least = 0x800;
    } else if ((lead->value & 0xF8) == 0xF0) {
        following = 3;
        code = lead->value & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    qsizetype end = lead->end;
    for (int index = 0; index < following; ++index) {
        const std::optional<PercentByte> next = percentByteAt(text, end, twice);
        if (!next || (next->value & 0xC0) != 0x80)
            return std::nullopt;
        // Each following byte adds its low six bits: for "%C3%A9" the lead leaves 3, and 3 shifted
        // by six with 0x29 gives 0xE9, "é".
        code = (code << 6) | (next->value & 0x3F);
        end = next->end;
    }
    // Overlong forms, surrogate halves and codes past Unicode stand for no character.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Reading{code, end};
}

} // namespace TextEscapes
