/*
 * Converts the memory store's content to and from JSON. Reading checks the top level first, then
 * decodes the plain fields and the notes in two separate steps, so that all notes share one time
 * of reading.
 */
#include "memory/MemoryStoreData.h"

#include <QJsonArray>
#include <QJsonObject>

QJsonValue MemoryStoreData::toJson() const
{
    QJsonObject object;
    Json::encodeFields(*this, object);
    return object;
}

MemoryStoreData MemoryStoreData::fromJson(const QJsonValue& value, const QDateTime& readAt)
{
    if (!value.isObject())
        Json::typeMismatch("an object", value);
    QJsonObject object = value.toObject();
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (notes.isUndefined())
        throw DecodingError(QStringLiteral("missing key \"notes\""));
    if (!notes.isArray())
        throw DecodingError(QStringLiteral("key \"notes\": expected an array, found %1").arg(Json::kindName(notes)));

    // The notes are read here, with the shared time of reading; the rest through the field list.
    object.insert(QLatin1String("notes"), QJsonArray());
    MemoryStoreData data;
    // With an empty array in place the field list still finds its "notes" key but decodes no note
    // by itself.
    Json::decodeFields(object, data);

    const QJsonArray array = notes.toArray();
    data.notes.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        try {
            data.notes.append(MemoryNote::fromJson(array.at(i), readAt));
        } catch (const DecodingError& error) {
            // Positions count from zero, so a failure in the third note is reported as key
            // "notes": [2], followed by the note's own message.
            throw DecodingError(QStringLiteral("key \"notes\": [%1]: %2").arg(i).arg(error.message()));
        }
    }
    return data;
}

MemoryStoreData MemoryStoreData::fromJson(const QJsonValue& value)
{
    return fromJson(value, QDateTime::currentDateTimeUtc());
}
