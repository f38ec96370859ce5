#pragma once

#include <QString>
#include <QStringList>

// What a server's reply body may contribute to a status line: error pages come as HTML or pretty-printed JSON, and
// a one-line result must not grow into a page of markup.
namespace ReplyText {

// The body as one short line of plain text without any of `secretForms` (HttpExchange::secretForms): HTML markup
// stripped and its entities decoded, then the first line that holds any text, or JSON with its escapes decoded and
// all its white space collapsed; runs of white space become one space. The secret is taken out of that plain text,
// whatever escaping it came in, and only then is a line longer than `maxCharacters` characters cut to that many,
// followed by "…", so no part of a secret stays at the cut. Only the first 65,536 characters of the body are read.
QString reason(const QString& body, qsizetype maxCharacters, const QStringList& secretForms = {});

} // namespace ReplyText
