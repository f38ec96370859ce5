#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The backend's copy of one data file, as the sync manifest lists it.
struct SyncManifestEntry
{
    QString name;
    std::optional<QDateTime> updatedAt;
    std::optional<qint64> size;

    // Throws DecodingError when "name" is missing or not a string, "updatedAt" is present but not a string or
    // "size" is present but not an integer. An "updatedAt" string that is empty or no internet date-time gives no
    // date.
    static SyncManifestEntry fromJson(const QJsonValue& value);
    // The manifest body: a JSON array of entries, in the backend's order. Throws SyncError::decoding.
    static QList<SyncManifestEntry> decodeManifest(const QByteArray& body);
    // An ISO-8601 internet date-time with or without fractional seconds, any zone offset; nothing otherwise.
    static std::optional<QDateTime> parseInternetDate(const QString& text);

    friend bool operator==(const SyncManifestEntry&, const SyncManifestEntry&) = default;
};
