#pragma once

#include <QString>

// What a server's reply body may contribute to a status line: error pages come as HTML or pretty-printed JSON, and
// a one-line result must not grow into a page of markup.
namespace ReplyText {

// The body as one short line of plain text: HTML markup stripped and its entities decoded, then the first line that
// holds any text, or JSON with all its white space collapsed; runs of white space become one space, and a line
// longer than `maxCharacters` characters keeps that many, followed by "…". Entities are decoded, so the body must
// already be without the HTML-escaped forms of a secret too (HttpExchange::secretForms gives them). Only the first
// 65,536 characters of the body are read.
QString reason(const QString& body, qsizetype maxCharacters);

} // namespace ReplyText
