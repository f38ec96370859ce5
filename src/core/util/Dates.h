#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace Dates {

// The stored form: ISO-8601 UTC with whole seconds and "Z" (2025-03-09T14:07:55Z).
QString toStore(const QDateTime& date);
// Strict reader of the stored form; anything else gives nothing.
std::optional<QDateTime> fromStore(const QString& text);
// The stored form with ":" replaced by "-", safe inside file names.
QString fileStamp(const QDateTime& date);
// Drops the fraction of a second, as a stored date read back would have it.
QDateTime wholeSeconds(const QDateTime& date);

// Lenient reader for dates the model writes: ISO-8601 with or without seconds, fractions or a zone
// ("2025-03-09T14:07", "2025-03-09 14:07:55.250+01:00"), or a bare day. A missing zone means the
// given local zone (the system zone by default). Gives nothing for anything else.
std::optional<QDateTime> fromModel(const QString& text, const QTimeZone& localZone = QTimeZone::systemTimeZone());

} // namespace Dates
