#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// How the integrations show a date to the user inside item summaries.
namespace DisplayDates {

// The abbreviated date ("Mar 1, 2026" in US English), followed by the short time ("Mar 1, 2026 at 2:30 PM")
// when withTime is set, in the given zone and locale.
QString abbreviated(const QDateTime& date, bool withTime, const QTimeZone& zone = QTimeZone::systemTimeZone(),
                    const QLocale& locale = QLocale());

} // namespace DisplayDates
