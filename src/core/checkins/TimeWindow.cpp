/*
 * Tells whether an hour lies in a window; the date overload converts to the zone and passes on the
 * hour.
 */
#include "checkins/TimeWindow.h"

bool TimeWindow::contains(int hour) const
{
    // From 22 to 6, the hours 23 and 2 are inside and 6 is not.
    if (endHour < startHour)
        return hour >= startHour || hour < endHour;
    return startHour <= hour && hour < endHour;
}

bool TimeWindow::contains(const QDateTime& date, const QTimeZone& zone) const
{
    return contains(date.toTimeZone(zone).time().hour());
}
