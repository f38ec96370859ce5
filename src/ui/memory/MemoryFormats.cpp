/*
 * Turns memory values into the short texts the windows show. Pieces of a line are put together
 * with one shared separator, numbers are written without the locale, and dates and times come from
 * the LocaleFormatting passed in. The functions keep no state, so equal input and formatting
 * settings give equal text.
 */
#include "memory/MemoryFormats.h"

#include <algorithm>
#include <vector>

#include "coordinator/LocaleFormatting.h"
#include "meetings/MeetingNotesSheet.h"
#include "meetings/MeetingRecord.h"
#include "util/Text.h"

namespace MemoryFormats {

QString separator()
{
    return QStringLiteral(" · ");
}

QString joined(const QStringList& pieces)
{
    return pieces.join(separator());
}

QString integer(qint64 value)
{
    // QString::number never groups digits and ignores the locale.
    return QString::number(value);
}

// Rounds to one decimal: 0.82 gives "0.8" and 1 gives "1.0".
QString confidence(double value)
{
    return QString::number(value, 'f', 1);
}

QString date(const LocaleFormatting& formatting, const QDateTime& at)
{
    return formatting.day(at);
}

QString dateTime(const LocaleFormatting& formatting, const QDateTime& at)
{
    return formatting.day(at) + QLatin1Char(' ') + formatting.time(at);
}

QString meetingSourceAndMinutes(const MeetingRecord& record)
{
    return MeetingNotesSheet::sourceLabel(record) + separator() + integer(MeetingNotesSheet::minutes(record)) +
           QStringLiteral(" min");
}

QString noteSource(MemorySource source)
{
    switch (source) {
    case MemorySource::explicitUser:
        return QStringLiteral("you said");
    case MemorySource::systemObserved:
        return QStringLiteral("observed");
    case MemorySource::assistantConfirmed:
        return QStringLiteral("confirmed in chat");
    case MemorySource::librarianSynthesis:
        return QStringLiteral("librarian");
    case MemorySource::meetingNotes:
        return QStringLiteral("meeting notes");
    }
    // The switch has no default, so a compiler can warn about an enumerator without words; a value
    // outside the cases falls through to its raw name.
    return MemorySources::rawValue(source);
}

QString detailsLine(const std::map<QString, JSONValue>& details)
{
    // std::map orders keys by their UTF-16 units, which differs from scalar order once a key leaves the basic plane.
    std::vector<std::pair<QString, const JSONValue*>> entries;
    entries.reserve(details.size());
    // The entries point into the map instead of copying the JSON values, which holds because the
    // map outlives this call.
    for (const auto& [key, value] : details)
        entries.emplace_back(key, &value);
    // For example, U+1F600 starts with the unit D83D and so precedes U+FF5E in the map, but its
    // scalar value is larger and it comes second here.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return Text::scalarLess(a.first, b.first); });
    QStringList pieces;
    for (const auto& [key, value] : entries)
        pieces.append(key + QStringLiteral(": ") + value->displayString());
    return joined(pieces);
}

} // namespace MemoryFormats
