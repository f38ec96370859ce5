#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <set>

#include "integrations/CanvasAssignment.h"
#include "integrations/CanvasCourse.h"
#include "memory/ReferenceItem.h"

// The rules of the Canvas copy in reference memory and of the deadline check-ins. Pure functions; the zone
// and locale are the user's unless a caller pins others.
namespace CanvasSyncLogic {

inline const QString coursesPath = QStringLiteral("academics.courses");
inline const QString deadlinesPath = QStringLiteral("academics.deadlines");
inline const QString source = QStringLiteral("canvas_sync");
// remindedKeys is cut back to `keptReminderKeys` once it holds more than `maxReminderKeys`.
constexpr int maxReminderKeys = 200;
constexpr int keptReminderKeys = 100;

// Nothing for a course without a code.
std::optional<ReferenceItem> courseItem(const CanvasCourse& course, const QDateTime& now);
// Nothing without a parsable due time or a course code.
std::optional<ReferenceItem> deadlineItem(const CanvasAssignment& assignment, const CanvasCourse& course,
                                          const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone(),
                                          const QLocale& locale = QLocale());
// The coded courses of the latest-ending term (all coded courses when no term has dates), in input order.
QList<CanvasCourse> selectAssignmentCourses(const QList<CanvasCourse>& courses);

// 92.0 -> "92", 87.5 -> "87.5", 92.456 -> "92.46".
QString formatScore(double value);
// "unsubmitted", "submitted" (pending review included), "graded", or Canvas's own state unchanged.
QString submissionState(const CanvasAssignment& assignment);
std::optional<QDateTime> dueDate(const ReferenceItem& item);
// "canvas-<assignment id>-<day of now>"; the day makes a deadline remindable again the next day.
QString reminderKey(const ReferenceItem& item, const QDateTime& now,
                    const QTimeZone& zone = QTimeZone::systemTimeZone());

// Unsubmitted deadlines with now < due <= now + windowHours not yet reminded today, earliest first.
QList<ReferenceItem> reminderCandidates(const QList<ReferenceItem>& items, const QDateTime& now, int windowHours,
                                        const std::set<QString>& remindedKeys,
                                        const QTimeZone& zone = QTimeZone::systemTimeZone());
// Unsubmitted deadlines with now < due <= now + withinDays days, earliest first, at most limit.
QList<ReferenceItem> upcomingDeadlines(const QList<ReferenceItem>& items, const QDateTime& now, int withinDays,
                                       int limit);

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, qint64 intervalMinutes);

// The keys kept when the set has grown past maxReminderKeys: those of the newest days first, and every key of
// the newest day even beyond keptReminderKeys, so a deadline reminded today is never reminded twice today.
std::set<QString> trimmedReminderKeys(const std::set<QString>& keys);

} // namespace CanvasSyncLogic
