#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include "memory/DailySession.h"

// When a day of conversation is over. Pure functions; the zone is the user's (the system zone unless
// a caller pins another one) and the calendar is Gregorian.
namespace SessionBoundary {

// "%04d-%02d-%02d" of the date's day in the zone; an invalid date gives "0000-00-00".
QString dayKey(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());

// True when the session is active, its day differs from now's day and the user has been away for at
// least inactivityHours since its last activity (exactly that long counts).
bool shouldRollOver(const DailySession& session, const QDateTime& now, double inactivityHours,
                    const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace SessionBoundary
