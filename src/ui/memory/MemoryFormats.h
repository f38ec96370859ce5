#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>

#include "memory/MemoryNote.h"
#include "models/JSONValue.h"

class LocaleFormatting;
struct MeetingRecord;

// The display texts the memory windows share: dates in the user's locale through the coordinator's formatting,
// integers without grouping, confidence with one decimal and a point whatever the locale.
namespace MemoryFormats {

// " · ": the separator of one-line summaries.
QString separator();
QString joined(const QStringList& pieces);
QString integer(qint64 value);
QString confidence(double value);
// The abbreviated date, without a time.
QString date(const LocaleFormatting& formatting, const QDateTime& at);
// The abbreviated date with the short time.
QString dateTime(const LocaleFormatting& formatting, const QDateTime& at);
// "<source> · <minutes> min", the source being "Zoom call", "YouTube video" or the application's name.
QString meetingSourceAndMinutes(const MeetingRecord& record);
// The inspector's words for a note's source: "you said", "observed", ...
QString noteSource(MemorySource source);
// A reference item's details, sorted by key: "key: value · key: value".
QString detailsLine(const std::map<QString, JSONValue>& details);

} // namespace MemoryFormats
