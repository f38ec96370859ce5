/*
 * Turns ISO-8601 text into UTC date-times and back. One pattern splits the text, then the calendar
 * and clock values are checked separately, since the pattern alone would accept month 13.
 */
#include "integrations/CanvasDateParser.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "util/Dates.h"

namespace CanvasDateParser {

std::optional<QDateTime> parse(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(?:(Z)|([+-])(\\d{2}):?(\\d{2}))$"));
    const QRegularExpressionMatch m = re.match(*text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Pads or cuts the fraction to three digits, without rounding: ".5" gives 500 ms and ".123987"
    // gives 123 ms.
    const int ms = m.hasCaptured(7) ? m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt() : 0;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (m.hasCaptured(8))
        return QDateTime(date, time, Qt::UTC);
    const int hours = m.captured(10).toInt();
    const int minutes = m.captured(11).toInt();
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // The sign covers hours and minutes alike: "-05:30" gives -19800 seconds, so 20:00 local
    // becomes 01:30 UTC the next day.
    const int offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

QString string(const QDateTime& date)
{
    return Dates::toStore(date);
}

} // namespace CanvasDateParser
