/*
 * Reduces moments to day strings in one zone, so that a session's stored day can be compared with
 * today's as text before idle time is weighed.
 */
#include "memory/SessionBoundary.h"

namespace SessionBoundary {

QString dayKey(const QDateTime& date, const QTimeZone& zone)
{
    const QDate day = date.isValid() ? date.toTimeZone(zone).date() : QDate();
    if (!day.isValid())
        return QStringLiteral("0000-00-00");
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

bool shouldRollOver(const DailySession& session, const QDateTime& now, double inactivityHours, const QTimeZone& zone)
{
    if (!session.isActive())
        return false;
    if (session.dayKey == dayKey(now, zone))
        return false;
    // With inactivityHours 1.5 the threshold is 5400 seconds, so 5399.9 seconds away does not roll
    // over.
    const double awaySeconds = double(session.lastActivityAt.msecsTo(now)) / 1000.0;
    return awaySeconds >= inactivityHours * 3600.0;
}

} // namespace SessionBoundary
