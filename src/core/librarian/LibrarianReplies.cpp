/*
 * Reads a model reply in two steps, cutting the JSON object out of the surrounding text and then
 * parsing it; failure of either gives nullopt, never an empty object.
 */
#include "librarian/LibrarianReplies.h"

#include <QJsonDocument>

#include "librarian/LibrarianService.h"

namespace LibrarianReplies {

std::optional<QJsonObject> objectOf(const QString& reply)
{
    const std::optional<QString> cut = LibrarianService::extractJSONObject(reply);
    if (!cut)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(cut->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace LibrarianReplies
