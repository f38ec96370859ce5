/*
 * Converts memes.json bytes to a manifest and back; syntax and decoding failures both end as
 * nullopt plus an optional text.
 */
#include "memes/MemeManifest.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include "storage/JSONFileStore.h"

std::optional<MemeManifest> MemeManifest::fromBytes(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Empty bytes also fail to parse, but get a plainer text than a parser message with an
        // offset.
        if (error)
            *error = bytes.isEmpty()
                         ? QStringLiteral("the file is empty")
                         : QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    try {
        // An array root is passed on as an array, since doc.object() would turn it into an empty
        // object and hide the mismatch.
        return Json::decode<MemeManifest>(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    } catch (const DecodingError& e) {
        if (error)
            *error = e.message();
        return std::nullopt;
    }
}

QByteArray MemeManifest::toBytes() const
{
    return JSONFileStore::encode(Json::encode(*this));
}
