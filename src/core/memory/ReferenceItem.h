#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <map>
#include <tuple>

#include "models/JSONValue.h"
#include "models/JsonCodec.h"

// One entry of a reference-memory section. `path` ties it to its section; `path` and `title`
// together are its natural key for updates.
struct ReferenceItem
{
    QUuid id;
    QString path;
    QString title;
    QString summary;
    std::map<QString, JSONValue> details;
    QString source;
    QDateTime createdAt;
    QDateTime updatedAt;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("id", &ReferenceItem::id), Json::field("path", &ReferenceItem::path),
            Json::field("title", &ReferenceItem::title), Json::field("summary", &ReferenceItem::summary),
            Json::field("details", &ReferenceItem::details), Json::field("source", &ReferenceItem::source),
            Json::field("createdAt", &ReferenceItem::createdAt), Json::field("updatedAt", &ReferenceItem::updatedAt));
    }

    friend bool operator==(const ReferenceItem&, const ReferenceItem&) = default;
};

namespace ReferenceMemory {

// Orders texts by Unicode code point (QString's own operator< compares UTF-16 units, which puts
// characters beyond U+FFFF before U+E000..U+FFFF).
bool codePointLess(const QString& a, const QString& b);

// Newest `updatedAt` first; items with equal times keep their given order.
void sortNewestFirst(QList<ReferenceItem>& items);

} // namespace ReferenceMemory
