#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where the calendars and reminder lists are read from: one iCalendar folder per calendar or list under a root that
// $QUILLMERE_CALENDAR_DIR names, else <data dir>/calendars.
namespace CalendarFolder {

QString rootDirectory(const QString& dataDirectory, const QProcessEnvironment& environment);

} // namespace CalendarFolder
