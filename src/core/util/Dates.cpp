/*
 * Converts between QDateTime and two kinds of text: a strict stored form and a lenient form for
 * dates the model writes. Writing converts to UTC first, and the file-name form is derived from
 * the stored one. The strict reader tries a hand-written digit parser before a regular expression,
 * while the lenient one relies on its expression alone. Both give nothing for a well-shaped text
 * that names an impossible day or time.
 */
#include "util/Dates.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <utility>

namespace Dates {

QString toStore(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

namespace {

// The usual stored form, "2025-03-09T14:07:55Z" in ASCII digits, read without the regular expression; nothing
// for any other text, which the expression then decides.
std::optional<std::pair<QDate, QTime>> fromPlainStore(const QString& text)
{
    // The length check comes first because the fixed indexes below, up to 19, would otherwise read
    // past the text.
    if (text.size() != 20)
        return std::nullopt;
    const QChar* c = text.constData();
    const auto number = [c](int at, int digits) {
        int value = 0;
        for (int i = at; i < at + digits; ++i) {
            const char16_t u = c[i].unicode();
            if (u < u'0' || u > u'9')
                return -1;
            value = value * 10 + int(u - u'0');
        }
        return value;
    };
    if (c[4] != u'-' || c[7] != u'-' || c[10] != u'T' || c[13] != u':' || c[16] != u':' || c[19] != u'Z')
        return std::nullopt;
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    // Ranges are not checked here: month 13 still gives a pair, holding an invalid QDate, and
    // fromStore refuses it without trying the expression.
    return std::make_pair(QDate(year, month, day), QTime(hour, minute, second));
}

} // namespace

std::optional<QDateTime> fromStore(const QString& text)
{
    if (const auto plain = fromPlainStore(text)) {
        if (!plain->first.isValid() || !plain->second.isValid())
            return std::nullopt;
        return QDateTime(plain->first, plain->second, Qt::UTC);
    }
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})Z$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return QDateTime(d, t, Qt::UTC);
}

QString fileStamp(const QDateTime& date)
{
    // Only the time part holds colons, so 2025-03-09T14:07:55Z becomes 2025-03-09T14-07-55Z.
    return toStore(date).replace(QLatin1Char(':'), QLatin1Char('-'));
}

QDateTime wholeSeconds(const QDateTime& date)
{
    // Drop the milliseconds from the clock time: dividing the epoch milliseconds would round toward zero, a second
    // late for any moment before 1970, and disagree with the stored text.
    const QDateTime utc = date.toUTC();
    // For 1969-12-31T23:59:59.500, which is -500 ms, this keeps second 59 where a division would
    // give 0, the start of 1970.
    const QTime time = utc.time();
    return QDateTime(utc.date(), QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
}

std::optional<QDateTime> fromModel(const QString& input, const QTimeZone& localZone)
{
    const QString text = input.trimmed();
    // Groups 1-3 are the day, 4-5 hour and minute, 6 seconds, 7 the fraction and 8 the zone. The
    // nesting allows seconds only after a minute and a fraction only after seconds, but a zone may
    // also follow a bare day.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?\\s*"
                       "(Z|z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid())
        return std::nullopt;
    QTime t(0, 0, 0);
    if (m.hasCaptured(4)) {
        int ms = 0;
        if (m.hasCaptured(7))
            ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
        t = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
        if (!t.isValid())
            return std::nullopt;
    }
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(d, t, localZone).toUTC();
    if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0)
        return QDateTime(d, t, Qt::UTC);
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    // The pattern accepts any two digits, so an offset such as +99:99 is refused here.
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // For "-05:30" this is 19800 seconds negated, so 14:07 in that zone becomes 19:37 UTC.
    const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    return QDateTime(d, t, Qt::OffsetFromUTC, offset).toUTC();
}

} // namespace Dates
