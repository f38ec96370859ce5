/*
 * Finds the first balanced brace span in free text and parses it, so prose around the object does
 * no harm.
 */
#include "llm/LLMReplies.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

namespace LLMReplies {

std::optional<QString> extractJSONObject(const QString& text)
{
    // Braces count only as whole characters: one followed by a combining mark is another character.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // Moves the shared finder to just after the brace; at the end of the text no mark can follow.
    auto isWhole = [&](qsizetype i) {
        graphemes.setPosition(i + 1);
        return i + 1 == text.size() || graphemes.isAtBoundary();
    };
    qsizetype start = -1;
    for (qsizetype i = text.indexOf(QLatin1Char('{')); i >= 0; i = text.indexOf(QLatin1Char('{'), i + 1)) {
        if (isWhole(i)) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    int depth = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('{')) {
            if (isWhole(i))
                ++depth;
        } else if (c == QLatin1Char('}') && isWhole(i)) {
            // Depth is at least 1 here, as the loop starts on a whole opening brace. In {"a":{}}
            // the inner close lowers 2 to 1 and the outer one returns the cut.
            if (depth == 1)
                return text.mid(start, i - start + 1);
            --depth;
        }
    }
    return std::nullopt;
}

std::optional<QJsonObject> objectOf(const QString& reply)
{
    const std::optional<QString> cut = extractJSONObject(reply);
    if (!cut)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(cut->toUtf8(), &error);
    // A brace inside a string can end the cut early: {"a":"}"} is cut to {"a":"} and rejected
    // here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace LLMReplies
