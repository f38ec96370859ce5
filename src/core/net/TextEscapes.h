#pragma once

#include <QStringView>

#include <optional>

// The escapes a server's reply may carry a character in, read one character at a time.
namespace TextEscapes {

// A character read at some place of a text, and where its reading ends.
struct Reading
{
    char32_t character;
    qsizetype end;
};

// `&#126;`, `&#x7e;` or `&amp;`, `&lt;`, `&gt;`, `&quot;`, `&apos;`, `&percnt;` at `at`, also escaped once more
// (`&amp;#126;`) as a page shows an escaped text; nothing for a code of no character.
std::optional<Reading> entityAt(QStringView text, qsizetype at);
// `\u007e`, a surrogate pair of them, or `\"`, `\\`, `\/` and the other short escapes of JSON at `at`. A `\u` escape
// of half a pair with no other half after it reads as that half.
std::optional<Reading> jsonEscapeAt(QStringView text, qsizetype at);
// `%7E` or `%7e` at `at`, or a character's UTF-8 bytes each written so (`%C3%A9`); with `twice`, the same escaped
// once more (`%257E`), as a URL carried inside another URL holds it. A percent sign may be written as an entity
// (`&#37;7E`), as a page shows a URL. Nothing for bytes of no character.
std::optional<Reading> percentEscapeAt(QStringView text, qsizetype at, bool twice);

} // namespace TextEscapes
