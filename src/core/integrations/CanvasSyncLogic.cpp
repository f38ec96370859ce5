/*
 * Maps Canvas courses and assignments to reference items, and later picks the deadlines worth
 * showing or reminding about from such items. The two halves meet in the details map: deadlineItem
 * writes the due time, state and assignment id as values that dueDate, openDeadlines and
 * reminderKey read back. Reminder keys end in a day, which limits reminders to one a day and lets
 * old keys be trimmed by age.
 */
#include "integrations/CanvasSyncLogic.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>

#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasDateParser.h"
#include "integrations/DisplayDates.h"
#include "memory/SessionBoundary.h"
#include "util/Uuids.h"

namespace CanvasSyncLogic {

namespace {

const QString separator = QStringLiteral(" · ");

// An empty code counts as none. Callers dereference courseCode without a further check once this
// has returned true.
bool hasCode(const CanvasCourse& course)
{
    return course.courseCode && !course.courseCode->isEmpty();
}

// A missing key and an empty value both come back as an empty string.
QString detailText(const ReferenceItem& item, const QString& key)
{
    const auto it = item.details.find(key);
    return it == item.details.end() ? QString() : it->second.displayString();
}

// Unsubmitted deadline items due in (now, now + windowSecs], earliest first (stable).
QList<ReferenceItem> openDeadlines(const QList<ReferenceItem>& items, const QDateTime& now, qint64 windowSecs,
                                   const std::function<bool(const ReferenceItem&)>& extra)
{
    const QDateTime horizon = now.addSecs(windowSecs);
    QList<std::pair<QDateTime, ReferenceItem>> kept;
    for (const ReferenceItem& item : items) {
        if (item.path != deadlinesPath)
            continue;
        const std::optional<QDateTime> due = dueDate(item);
        if (!due)
            continue;
        // An item with no recorded state counts as open; any state other than "unsubmitted" drops
        // it.
        const auto state = item.details.find(QStringLiteral("submissionState"));
        if (state != item.details.end() && state->second.displayString() != QLatin1String("unsubmitted"))
            continue;
        // With a 24-hour window at 10:00, an item due at 10:00 today is out and one due at 10:00
        // tomorrow is in.
        if (!(now < *due && *due <= horizon))
            continue;
        // An empty function tests false, so passing {} applies no extra filter.
        if (extra && !extra(item))
            continue;
        kept.append({*due, item});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<ReferenceItem> out;
    for (const auto& [due, item] : kept)
        out.append(item);
    return out;
}

} // namespace

std::optional<ReferenceItem> courseItem(const CanvasCourse& course, const QDateTime& now)
{
    if (!hasCode(course))
        return std::nullopt;
    QStringList parts{course.name.value_or(*course.courseCode)};
    std::map<QString, JSONValue> details{
        {QStringLiteral("canvasCourseID"), JSONValue::number(double(course.id))},
        {QStringLiteral("source"), JSONValue::string(source)},
    };
    if (course.term && course.term->name) {
        parts.append(*course.term->name);
        details[QStringLiteral("term")] = JSONValue::string(*course.term->name);
    }
    if (course.workflowState)
        details[QStringLiteral("workflowState")] = JSONValue::string(*course.workflowState);
    // Only the first enrollment supplies the score and grade; further ones are ignored.
    if (course.enrollments && !course.enrollments->isEmpty()) {
        const CanvasEnrollmentScore& first = course.enrollments->first();
        if (first.computedCurrentScore) {
            parts.append(QStringLiteral("current score ") + formatScore(*first.computedCurrentScore) +
                         QLatin1Char('%'));
            details[QStringLiteral("currentScore")] = JSONValue::number(*first.computedCurrentScore);
        }
        if (first.computedCurrentGrade && !first.computedCurrentGrade->isEmpty())
            details[QStringLiteral("currentGrade")] = JSONValue::string(*first.computedCurrentGrade);
    }
    // The id is new on each call, so it cannot tie the item to one from an earlier pass.
    return ReferenceItem{
        Uuids::make(), coursesPath, *course.courseCode, parts.join(separator), std::move(details), source, now, now};
}

std::optional<ReferenceItem> deadlineItem(const CanvasAssignment& assignment, const CanvasCourse& course,
                                          const QDateTime& now, const QTimeZone& zone, const QLocale& locale)
{
    const std::optional<QDateTime> due = CanvasDateParser::parse(assignment.dueAt);
    if (!due || !hasCode(course))
        return std::nullopt;
    const QString name = assignment.name.value_or(QStringLiteral("Untitled assignment"));
    const QString state = submissionState(assignment);

    // The visible text shows the due time in the given zone and locale, while the details below
    // keep it in UTC for dueDate to parse.
    QStringList parts{QStringLiteral("Due ") + DisplayDates::abbreviated(*due, true, zone, locale)};
    if (assignment.pointsPossible)
        parts.append(formatScore(*assignment.pointsPossible) + QStringLiteral(" pts"));
    parts.append(state);

    // The key names and the dueAt format are relied on by the deadline and reminder functions
    // below, so both sides must change together.
    std::map<QString, JSONValue> details{
        {QStringLiteral("canvasAssignmentID"), JSONValue::number(double(assignment.id))},
        {QStringLiteral("canvasCourseID"), JSONValue::number(double(course.id))},
        {QStringLiteral("course"), JSONValue::string(*course.courseCode)},
        {QStringLiteral("dueAt"), JSONValue::string(CanvasDateParser::string(*due))},
        {QStringLiteral("submissionState"), JSONValue::string(state)},
        {QStringLiteral("source"), JSONValue::string(source)},
    };
    if (assignment.pointsPossible)
        details[QStringLiteral("pointsPossible")] = JSONValue::number(*assignment.pointsPossible);
    if (assignment.submission && assignment.submission->score)
        details[QStringLiteral("score")] = JSONValue::number(*assignment.submission->score);
    if (assignment.htmlURL)
        details[QStringLiteral("htmlURL")] = JSONValue::string(*assignment.htmlURL);

    const QString title = QLatin1Char('[') + *course.courseCode + QStringLiteral("] ") + name;
    return ReferenceItem{Uuids::make(),      deadlinesPath, title, parts.join(separator),
                         std::move(details), source,        now,   now};
}

QList<CanvasCourse> selectAssignmentCourses(const QList<CanvasCourse>& courses)
{
    // The two lists run in parallel: termDates[i] belongs to coded[i], so both are appended
    // together, even when the date is missing.
    QList<CanvasCourse> coded;
    QList<std::optional<QDateTime>> termDates;
    for (const CanvasCourse& course : courses) {
        if (!hasCode(course))
            continue;
        std::optional<QDateTime> date;
        if (course.term) {
            // The end of the term decides, with its start as the fallback when the end is absent
            // or cannot be parsed.
            date = CanvasDateParser::parse(course.term->endAt);
            if (!date)
                date = CanvasDateParser::parse(course.term->startAt);
        }
        coded.append(course);
        termDates.append(date);
    }
    std::optional<QDateTime> latest;
    for (const auto& date : termDates)
        if (date && (!latest || *date > *latest))
            latest = date;
    if (!latest)
        return coded;

    // Goes by term name rather than date, so a course whose own term lacks dates still counts.
    // With "Fall" ending in December, another "Fall" without dates and "Spring" ending the May
    // before, both "Fall" courses are chosen. The term is present wherever the date equals latest,
    // because only a term can supply a date.
    QSet<QString> names;
    for (qsizetype i = 0; i < coded.size(); ++i)
        if (termDates[i] == latest && coded[i].term->name)
            names.insert(*coded[i].term->name);
    QList<CanvasCourse> chosen;
    for (const CanvasCourse& course : coded)
        if (course.term && course.term->name && names.contains(*course.term->name))
            chosen.append(course);
    return chosen;
}

QString formatScore(double value)
{
    if (std::isfinite(value) && std::trunc(value) == value) {
        // Below this bound the value fits a qint64, whose maximum is about 9.22e18; casting a
        // larger double would be undefined.
        if (std::abs(value) < 9.2e18)
            return QString::number(qint64(value));
        return QString::asprintf("%.0f", value);
    }
    QString text = QString::asprintf("%.2f", value);
    // The decimal point stops the loop before it reaches whole digits: 99.999 becomes "100.00",
    // then "100.", and finally "100".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString submissionState(const CanvasAssignment& assignment)
{
    if (!assignment.submission || !assignment.submission->workflowState)
        return QStringLiteral("unsubmitted");
    const QString& state = *assignment.submission->workflowState;
    if (state == QLatin1String("pending_review"))
        return QStringLiteral("submitted");
    return state;
}

std::optional<QDateTime> dueDate(const ReferenceItem& item)
{
    const QString text = detailText(item, QStringLiteral("dueAt"));
    if (text.isEmpty())
        return std::nullopt;
    return CanvasDateParser::parse(text);
}

// The day depends on the zone, so a key must be made with the same zone when it is marked and when
// it is looked up. The title stands in for items without an assignment id.
QString reminderKey(const ReferenceItem& item, const QDateTime& now, const QTimeZone& zone)
{
    const bool hasID = item.details.count(QStringLiteral("canvasAssignmentID")) > 0;
    const QString id = hasID ? detailText(item, QStringLiteral("canvasAssignmentID")) : item.title;
    return QStringLiteral("canvas-") + id + QLatin1Char('-') + SessionBoundary::dayKey(now, zone);
}

QList<ReferenceItem> reminderCandidates(const QList<ReferenceItem>& items, const QDateTime& now, int windowHours,
                                        const std::set<QString>& remindedKeys, const QTimeZone& zone)
{
    return openDeadlines(items, now, qint64(windowHours) * 3600, [&](const ReferenceItem& item) {
        return remindedKeys.count(reminderKey(item, now, zone)) == 0;
    });
}

QList<ReferenceItem> upcomingDeadlines(const QList<ReferenceItem>& items, const QDateTime& now, int withinDays,
                                       int limit)
{
    // Days are spans of 86400 seconds from now, not calendar days. The clamp turns a negative
    // limit into an empty list and a large one into the whole list.
    QList<ReferenceItem> all = openDeadlines(items, now, qint64(withinDays) * 86400, {});
    return all.mid(0, std::clamp<qsizetype>(limit, 0, all.size()));
}

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, qint64 intervalMinutes)
{
    return CalendarSyncLogic::syncDue(lastSyncAt, now, intervalMinutes);
}

std::set<QString> trimmedReminderKeys(const std::set<QString>& keys)
{
    if (qsizetype(keys.size()) <= maxReminderKeys)
        return keys;
    // Days written year first sort as text in date order. Keys without a day get an empty string
    // and so come last.
    static const QRegularExpression dayAtEnd(QStringLiteral("(\\d{4}-\\d{2}-\\d{2})$"));
    QList<std::pair<QString, QString>> byDay; // (day or empty, key)
    for (const QString& key : keys) {
        const QRegularExpressionMatch m = dayAtEnd.match(key);
        byDay.append({m.hasMatch() ? m.captured(1) : QString(), key});
    }
    // Newest day first; keys of one day in their own order, so the result does not depend on chance.
    std::sort(byDay.begin(), byDay.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second < b.second;
    });
    // The early return leaves more than maxReminderKeys entries here, so first() has an element to
    // read.
    const QString newestDay = byDay.first().first;
    std::set<QString> kept;
    for (const auto& [day, key] : byDay) {
        // Of 250 keys with 130 from the newest day, those 130 are kept; with 30 from that day, 70
        // older ones join them. If no key ends in a day, the plain limit of 100 applies.
        if (qsizetype(kept.size()) >= keptReminderKeys && (newestDay.isEmpty() || day != newestDay))
            break;
        kept.insert(key);
    }
    return kept;
}

} // namespace CanvasSyncLogic
