#include "net/ReplyText.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

#include "net/HttpExchange.h"
#include "net/TextEscapes.h"
#include "util/Text.h"

namespace {

const qsizetype maxScannedCharacters = 64 * 1024;

// Elements that start a line of their own on a page; every other tag joins its text to its neighbours.
bool breaksLine(const QString& name)
{
    static const QStringList blocks{
        QStringLiteral("address"), QStringLiteral("article"), QStringLiteral("aside"),  QStringLiteral("blockquote"),
        QStringLiteral("body"),    QStringLiteral("br"),      QStringLiteral("center"), QStringLiteral("dd"),
        QStringLiteral("div"),     QStringLiteral("dl"),      QStringLiteral("dt"),     QStringLiteral("footer"),
        QStringLiteral("form"),    QStringLiteral("h1"),      QStringLiteral("h2"),     QStringLiteral("h3"),
        QStringLiteral("h4"),      QStringLiteral("h5"),      QStringLiteral("h6"),     QStringLiteral("head"),
        QStringLiteral("header"),  QStringLiteral("hr"),      QStringLiteral("html"),   QStringLiteral("li"),
        QStringLiteral("main"),    QStringLiteral("nav"),     QStringLiteral("ol"),     QStringLiteral("p"),
        QStringLiteral("pre"),     QStringLiteral("section"), QStringLiteral("table"),  QStringLiteral("title"),
        QStringLiteral("tr"),      QStringLiteral("ul")};
    return blocks.contains(name);
}

// Cells of one row stay on its line.
bool separatesWords(const QString& name)
{
    return name == QLatin1String("td") || name == QLatin1String("th");
}

QString withoutMarkup(const QString& body)
{
    static const QRegularExpression hidden(QStringLiteral(R"(<!--.*?(-->|$)|<(script|style)\b[^>]*>.*?(</\2\s*>|$))"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    // A tag's name follows "<" (or "</") at once, so "a < b > c" and "<3" stay text.
    static const QRegularExpression tag(
        QStringLiteral(R"(</?([A-Za-z][A-Za-z0-9-]*)(?:\s[^<>]*|/)?>|<[!?][A-Za-z][^<>]*>)"));
    QString text = body;
    text.replace(hidden, QStringLiteral(" "));
    QString plain;
    qsizetype at = 0;
    QRegularExpressionMatchIterator tags = tag.globalMatch(text);
    while (tags.hasNext()) {
        const QRegularExpressionMatch match = tags.next();
        plain += QStringView(text).mid(at, match.capturedStart() - at);
        const QString name = match.captured(1).toLower();
        if (breaksLine(name))
            plain += QLatin1Char('\n');
        else if (separatesWords(name))
            plain += QLatin1Char(' ');
        at = match.capturedEnd();
    }
    plain += QStringView(text).mid(at);
    return plain;
}

QString decodedEntities(const QString& text)
{
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("ndash"), QStringLiteral("–")},  {QStringLiteral("mdash"), QStringLiteral("—")},
        {QStringLiteral("hellip"), QStringLiteral("…")}, {QStringLiteral("copy"), QStringLiteral("©")},
        {QStringLiteral("laquo"), QStringLiteral("«")},  {QStringLiteral("raquo"), QStringLiteral("»")},
        {QStringLiteral("lsquo"), QStringLiteral("‘")},  {QStringLiteral("rsquo"), QStringLiteral("’")},
        {QStringLiteral("ldquo"), QStringLiteral("“")},  {QStringLiteral("rdquo"), QStringLiteral("”")}};
    static const QRegularExpression entity(QStringLiteral(R"(&(#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|[A-Za-z]{2,8});)"));
    QString decoded;
    qsizetype at = 0;
    QRegularExpressionMatchIterator matches = entity.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        decoded += QStringView(text).mid(at, match.capturedStart() - at);
        at = match.capturedEnd();
        const QString name = match.captured(1);
        QString replacement = match.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Only characters a text may hold: no surrogate halves, nothing past Unicode.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t character = char32_t(code);
                replacement = QString::fromUcs4(&character, 1);
            }
        } else if (const auto found = named.constFind(name); found != named.constEnd()) {
            replacement = *found;
        }
        decoded += replacement;
    }
    decoded += QStringView(text).mid(at);
    return decoded;
}

// JSON's escapes in strings ("\u0026", "\"", "\n"...) as the characters they stand for; an escape that stands for
// no character (half of a pair) stays as it is.
QString decodedJsonEscapes(const QString& text)
{
    QString decoded;
    decoded.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const std::optional<TextEscapes::Reading> escape =
            text[at] == u'\\' ? TextEscapes::jsonEscapeAt(text, at) : std::nullopt;
        if (!escape || QChar::isSurrogate(escape->character)) {
            decoded += text[at];
            ++at;
            continue;
        }
        decoded += QChar::fromUcs4(escape->character);
        at = escape->end;
    }
    return decoded;
}

// Whether the body is a JSON document (or the start of one), whose lines alone say nothing.
bool looksLikeJson(const QString& body)
{
    const QString start = body.trimmed().left(2);
    if (start.startsWith(QLatin1Char('{')))
        return true;
    if (!start.startsWith(QLatin1Char('[')))
        return false;
    // "[redacted] ..." is text; an array opens with a value.
    const QString rest = body.trimmed().mid(1).trimmed();
    return rest.isEmpty() || QStringLiteral("{[\"]-0123456789tfn").contains(rest.at(0));
}

} // namespace

namespace ReplyText {

QString reason(const QString& body, qsizetype maxCharacters, const QStringList& secretForms)
{
    // The reason stands near the top; an error page can be megabytes long and is read on the main thread.
    const QString start = body.left(maxScannedCharacters);
    QString line;
    if (looksLikeJson(start)) {
        line = decodedJsonEscapes(start).simplified();
    } else {
        static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
        const QStringList lines = decodedEntities(withoutMarkup(start)).split(lineBreak);
        for (const QString& candidate : lines) {
            line = candidate.simplified();
            if (!line.isEmpty())
                break;
        }
    }
    // Taken out of the text as shown, and before the cut, which could leave a secret's start behind.
    line = HttpExchange::withoutSecrets(line, secretForms);
    if (Text::graphemeCount(line) <= maxCharacters)
        return line;
    return Text::prefix(line, maxCharacters) + QStringLiteral("…");
}

} // namespace ReplyText
