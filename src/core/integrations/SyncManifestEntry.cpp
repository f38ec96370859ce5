/*
 * Turns the body of a sync manifest into typed entries. decodeManifest parses the JSON and passes
 * each array element to fromJson, which checks the fields and leaves dates to parseInternetDate.
 * Field problems travel up as DecodingError and leave decodeManifest as a SyncError, so its
 * callers handle one error type for bad content.
 */
#include "integrations/SyncManifestEntry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

#include "integrations/SyncError.h"
#include "models/JsonCodec.h"
#include "util/Text.h"

std::optional<QDateTime> SyncManifestEntry::parseInternetDate(const QString& text)
{
    // Groups 1 to 6 are the date and time, 7 the fraction's digits, 8 a literal Z, and 9 to 11 the
    // offset's sign, hours and minutes. The zone is required; the colon inside the offset is not.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):?(\d{2}))$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int msec = 0;
    // Read as a decimal fraction, so the number of digits does not matter: "5" gives 500 ms and
    // "1234" gives 123 ms.
    if (m.hasCaptured(7))
        msec = int(std::lround(QStringLiteral("0.%1").arg(m.captured(7)).toDouble() * 1000.0));
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (!m.hasCaptured(8)) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+05:30" gives 19800 seconds, so 12:00 at that offset becomes 06:30 UTC.
        offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime local(date, time, Qt::OffsetFromUTC, offsetSeconds);
    // The milliseconds are added last because rounding can yield 1000, as ".9996" does; QTime
    // would reject that value, while addMSecs carries it into the next second.
    return local.toUTC().addMSecs(msec);
}

SyncManifestEntry SyncManifestEntry::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw DecodingError(QStringLiteral("expected an object for a manifest entry"));
    const QJsonObject object = value.toObject();
    SyncManifestEntry entry;

    const QJsonValue name = object.value(QLatin1String("name"));
    if (!name.isString())
        throw DecodingError(QStringLiteral("\"name\" is missing or not a string"));
    entry.name = name.toString();

    const QJsonValue updatedAt = object.value(QLatin1String("updatedAt"));
    if (updatedAt.isString()) {
        // An unreadable date is not an error: the entry stays, merely without a date.
        if (!updatedAt.toString().isEmpty())
            entry.updatedAt = parseInternetDate(updatedAt.toString());
    } else if (!updatedAt.isUndefined() && !updatedAt.isNull()) {
        throw DecodingError(QStringLiteral("\"updatedAt\" of \"%1\" is not a string").arg(entry.name));
    }

    const QJsonValue size = object.value(QLatin1String("size"));
    if (size.isDouble()) {
        const double number = size.toDouble();
        // JSON numbers arrive as doubles. Up to 9.0e15, just below 2^53, whole numbers are exact
        // and the cast to qint64 is in range; 1.5 is refused.
        if (number != std::floor(number) || std::fabs(number) > 9.0e15)
            throw DecodingError(QStringLiteral("\"size\" of \"%1\" is not an integer").arg(entry.name));
        entry.size = qint64(number);
    } else if (!size.isUndefined() && !size.isNull()) {
        throw DecodingError(QStringLiteral("\"size\" of \"%1\" is not an integer").arg(entry.name));
    }
    return entry;
}

QList<SyncManifestEntry> SyncManifestEntry::decodeManifest(const QByteArray& body)
{
    QString problem;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        problem = QStringLiteral("the data is not valid JSON (%1 at offset %2)")
                      .arg(parseError.errorString())
                      .arg(parseError.offset);
    } else if (!document.isArray()) {
        problem = QStringLiteral("expected an array of manifest entries");
    } else {
        try {
            // One bad entry rejects the whole manifest, since the exception discards the entries
            // gathered so far.
            QList<SyncManifestEntry> entries;
            const QJsonArray array = document.array();
            entries.reserve(array.size());
            for (const QJsonValue& value : array)
                entries.append(fromJson(value));
            return entries;
        } catch (const DecodingError& e) {
            problem = e.message();
        }
    }
    // All three kinds of problem end here, cut to 200 because the text can quote names from the
    // body.
    throw SyncError::decoding(Text::prefix(problem, 200));
}
