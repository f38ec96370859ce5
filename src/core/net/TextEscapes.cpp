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

} // namespace

namespace TextEscapes {

std::optional<Reading> entityAt(QStringView text, qsizetype at)
{
    if (!text.mid(at).startsWith(u'&'))
        return std::nullopt;
    qsizetype start = at + 1;
    if (text.mid(start).startsWith(u"amp;", Qt::CaseInsensitive) && text.mid(start + 4).startsWith(u'#'))
        start += 4;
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
            {u"amp", U'&'}, {u"lt", U'<'}, {u"gt", U'>'}, {u"quot", U'"'}, {u"apos", U'\''}};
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
    const std::optional<uint> unit = text.size() >= at + 6 ? hexValue(text.mid(at + 2, 4)) : std::nullopt;
    if (!unit)
        return std::nullopt;
    if (QChar::isHighSurrogate(*unit) && text.mid(at + 6).startsWith(u"\\u") && text.size() >= at + 12) {
        if (const std::optional<uint> low = hexValue(text.mid(at + 8, 4)); low && QChar::isLowSurrogate(*low))
            return Reading{QChar::surrogateToUcs4(char16_t(*unit), char16_t(*low)), at + 12};
    }
    return Reading{char32_t(*unit), at + 6};
}

} // namespace TextEscapes
