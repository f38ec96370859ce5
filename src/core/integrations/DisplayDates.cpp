#include "integrations/DisplayDates.h"

#include <QRegularExpression>

namespace DisplayDates {

namespace {

// The locale's long date without the weekday and with the month abbreviated: "MMM d, yyyy" in US English,
// "d. MMM yyyy" in German.
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[^dMy']*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

QString abbreviated(const QDateTime& date, bool withTime, const QTimeZone& zone, const QLocale& locale)
{
    const QDateTime local = date.toTimeZone(zone);
    QString text = locale.toString(local, abbreviatedDateFormat(locale));
    if (!withTime)
        return text;
    const QString separator = locale.language() == QLocale::English ? QStringLiteral(" at ") : QStringLiteral(", ");
    return text + separator + locale.toString(local, locale.timeFormat(QLocale::ShortFormat));
}

} // namespace DisplayDates
