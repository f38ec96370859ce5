// Canvas's course and assignment lists as the service reads them, and everything the sync builds from them: no
// input fails other than with a DecodingError, and the reference items and reminder lists it yields hold together.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzSupport.h"
#include "integrations/CanvasAssignment.h"
#include "integrations/CanvasCourse.h"
#include "integrations/CanvasDateParser.h"
#include "integrations/CanvasSyncLogic.h"
#include "util/Dates.h"

namespace {

// Malformed JSON and JSON of the wrong shape both come back as nullopt. Only DecodingError is
// caught, so a decoder that throws anything else ends the run as a finding.
template <typename T> std::optional<T> decode(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    try {
        // An object at the root is handed on too, so a body that is no list is turned down by the
        // decoder itself.
        return Json::decode<T>(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// A missing or unreadable date passes; the checks bind only text the parser accepts.
void checkDate(const std::optional<QString>& text)
{
    const std::optional<QDateTime> date = CanvasDateParser::parse(text);
    if (!date)
        return;
    FUZZ_CHECK(date->isValid());
    // The comparison uses the date's whole-second form, so a fraction of a second may be lost in
    // the written text.
    const std::optional<QDateTime> again = CanvasDateParser::parse(CanvasDateParser::string(*date));
    FUZZ_CHECK(again && *again == Dates::wholeSeconds(*date));
}

// A fixed clock makes an input give the same result on every run. This instant is 10:00 in New
// York, on the day its clocks went forward.
const QDateTime kNow = QDateTime(QDate(2025, 3, 9), QTime(14, 0), QTimeZone::utc());
const QTimeZone kZone(QByteArrayLiteral("America/New_York"));

void courses(const QByteArray& body)
{
    const auto list = decode<QList<CanvasCourse>>(body);
    if (!list)
        return;
    const QList<CanvasCourse> selected = CanvasSyncLogic::selectAssignmentCourses(*list);
    // Selecting may drop courses but not add or alter any.
    FUZZ_CHECK(selected.size() <= list->size());
    for (const CanvasCourse& course : selected)
        FUZZ_CHECK(list->contains(course));
    for (const CanvasCourse& course : *list) {
        if (course.term) {
            checkDate(course.term->startAt);
            checkDate(course.term->endAt);
        }
        if (const auto item = CanvasSyncLogic::courseItem(course, kNow))
            FUZZ_CHECK(item->path == CanvasSyncLogic::coursesPath);
    }
}

void assignments(const QByteArray& body)
{
    const auto list = decode<QList<CanvasAssignment>>(body);
    if (!list)
        return;
    // The course stays constant, so only the assignments vary with the input.
    CanvasCourse course;
    course.id = 7;
    course.name = QStringLiteral("Linear Algebra");
    course.courseCode = QStringLiteral("MATH 221");
    QList<ReferenceItem> items;
    for (const CanvasAssignment& assignment : *list) {
        checkDate(assignment.dueAt);
        // The results of these calls are dropped: they are made to show that no decoded number
        // makes them throw or crash.
        if (assignment.submission && assignment.submission->score)
            CanvasSyncLogic::formatScore(*assignment.submission->score);
        if (assignment.pointsPossible)
            CanvasSyncLogic::formatScore(*assignment.pointsPossible);
        CanvasSyncLogic::submissionState(assignment);
        const auto item = CanvasSyncLogic::deadlineItem(assignment, course, kNow, kZone);
        if (!item)
            continue;
        FUZZ_CHECK(item->path == CanvasSyncLogic::deadlinesPath);
        // The due date must be recoverable from the item alone, since the order and window checks
        // below read it back that way.
        FUZZ_CHECK(CanvasSyncLogic::dueDate(*item).has_value());
        CanvasSyncLogic::reminderKey(*item, kNow, kZone);
        items.append(*item);
    }
    // Reminders and the upcoming list keep to their window, in order.
    const QList<ReferenceItem> due = CanvasSyncLogic::reminderCandidates(items, kNow, 48, {}, kZone);
    const QList<ReferenceItem> upcoming = CanvasSyncLogic::upcomingDeadlines(items, kNow, 7, 5);
    FUZZ_CHECK(upcoming.size() <= 5);
    for (const QList<ReferenceItem>* chosen : {&due, &upcoming}) {
        std::optional<QDateTime> previous;
        for (const ReferenceItem& item : *chosen) {
            const std::optional<QDateTime> at = CanvasSyncLogic::dueDate(item);
            // Both lists are held to the same range: later than 14:00 UTC on 9 March, up to and
            // including 14:00 UTC on 16 March.
            FUZZ_CHECK(at && *at > kNow && *at <= kNow.addDays(7));
            // Equal due times may follow each other, and the comparison starts afresh for each
            // list.
            FUZZ_CHECK(!previous || *previous <= *at);
            previous = at;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    // Without a first byte there is nothing to choose by, and size - 1 would wrap around.
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    // The lowest bit chooses the reader: a leading '1' (0x31) selects assignments, a leading '0'
    // (0x30) courses.
    if (data[0] & 1)
        assignments(body);
    else
        courses(body);
    return 0;
}
