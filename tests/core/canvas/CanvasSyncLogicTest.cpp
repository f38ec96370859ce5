/*
 * Checks the rules that turn Canvas courses and assignments into reference items, choose the
 * courses whose assignments are wanted, pick deadlines to remind of and trim old reminder keys.
 * The functions get their time, zone and locale as arguments, so no server, disk or real clock is
 * involved. Small builders make the input, and the reminder tests feed theirs through deadlineItem
 * first, so a change in the item's details can break them as well.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include "integrations/CanvasDateParser.h"
#include "integrations/CanvasSyncLogic.h"
#include "support/QtPrinters.h"

namespace {

// Six hours behind UTC in January, so a UTC time in the early morning falls on the previous day
// here.
const QTimeZone chicago("America/Chicago");
// Fixed, so that the expected date text does not depend on the machine's locale.
const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);
const QDateTime now(QDate(2025, 1, 15), QTime(12, 0), Qt::UTC);

// The code may be unset or empty; the tests use both, and both mean the course is unusable.
CanvasCourse course(qint64 id, std::optional<QString> code, std::optional<CanvasTerm> term = std::nullopt)
{
    CanvasCourse c;
    c.id = id;
    c.courseCode = std::move(code);
    c.term = std::move(term);
    return c;
}

// The end comes before the start. Both have the same type, so swapped arguments would compile
// unnoticed.
CanvasTerm term(std::optional<QString> name, std::optional<QString> endAt, std::optional<QString> startAt = {})
{
    CanvasTerm t;
    t.name = std::move(name);
    t.endAt = std::move(endAt);
    t.startAt = std::move(startAt);
    return t;
}

// Without a state the submission itself stays unset. That differs from a submission whose
// workflowState is unset, which ScoresAndSubmissionStates builds by hand.
CanvasAssignment assignment(qint64 id, std::optional<QString> dueAt, std::optional<QString> state = std::nullopt)
{
    CanvasAssignment a;
    a.id = id;
    a.name = QStringLiteral("Essay %1").arg(id);
    a.dueAt = std::move(dueAt);
    if (state) {
        a.submission = CanvasSubmission{};
        a.submission->workflowState = state;
    }
    return a;
}

// Dereferences the result unchecked, which is valid because the due date is well formed and the
// course has a code. The date goes out as text and is parsed back on the way.
ReferenceItem deadline(qint64 id, const QDateTime& due, std::optional<QString> state = std::nullopt)
{
    return *CanvasSyncLogic::deadlineItem(assignment(id, CanvasDateParser::string(due), state),
                                          course(1, QStringLiteral("BIO101")), now, chicago, usEnglish);
}

// Keeps the input order, so comparing the ids checks the order of the result as well.
QList<qint64> ids(const QList<CanvasCourse>& courses)
{
    QList<qint64> out;
    for (const CanvasCourse& c : courses)
        out.append(c.id);
    return out;
}

QStringList titles(const QList<ReferenceItem>& items)
{
    QStringList out;
    for (const ReferenceItem& item : items)
        out.append(item.title);
    return out;
}

} // namespace

TEST(CanvasSyncLogicTest, CourseItems)
{
    CanvasCourse c = course(42, QStringLiteral("BIO101"), term(QStringLiteral("Spring 2025"), std::nullopt));
    c.name = QStringLiteral("Biology");
    // Set but empty: the details below keep it as an empty string, unlike the empty grade of the
    // first enrollment, which is left out.
    c.workflowState = QString();
    CanvasEnrollmentScore first;
    first.computedCurrentScore = 87.5;
    first.computedCurrentGrade = QString();
    CanvasEnrollmentScore second;
    second.computedCurrentScore = 50;
    second.computedCurrentGrade = QStringLiteral("F");
    // The first enrollment decides: 87.5 is used, and neither the 50 nor the F of the second
    // appears.
    c.enrollments = QList<CanvasEnrollmentScore>{first, second};
    const ReferenceItem item = *CanvasSyncLogic::courseItem(c, now);
    EXPECT_EQ(item.path, QStringLiteral("academics.courses"));
    EXPECT_EQ(item.title, QStringLiteral("BIO101"));
    EXPECT_EQ(item.summary, QStringLiteral("Biology · Spring 2025 · current score 87.5%"));
    // The whole map is compared, so an extra key such as currentGrade would fail the test too.
    const std::map<QString, JSONValue> details{
        {"canvasCourseID", JSONValue::number(42)},  {"source", JSONValue::string("canvas_sync")},
        {"term", JSONValue::string("Spring 2025")}, {"workflowState", JSONValue::string("")},
        {"currentScore", JSONValue::number(87.5)},
    };
    EXPECT_EQ(item.details, details);
    EXPECT_EQ(item.source, QStringLiteral("canvas_sync"));

    // No name: the summary starts with the code. A first enrollment without a score hides later ones.
    CanvasCourse plain = course(43, QStringLiteral("CHEM"));
    plain.enrollments = QList<CanvasEnrollmentScore>{CanvasEnrollmentScore{}, second};
    const ReferenceItem p = *CanvasSyncLogic::courseItem(plain, now);
    // With no name, term or score, the code is the whole summary and no separator is left over.
    EXPECT_EQ(p.summary, QStringLiteral("CHEM"));
    EXPECT_EQ(p.details.count("currentScore"), 0u);
    EXPECT_EQ(p.details.count("currentGrade"), 0u);

    // An empty code and a missing one both give no item.
    EXPECT_FALSE(CanvasSyncLogic::courseItem(course(1, QString()), now));
    EXPECT_FALSE(CanvasSyncLogic::courseItem(course(1, std::nullopt), now));
}

TEST(CanvasSyncLogicTest, DeadlineItems)
{
    // 23:59:00.5 at -05:00 is 04:59:00.5 UTC on the 16th. The details store that in UTC without
    // the fraction, while the summary shows it in Chicago time as 10:59 in the evening of the
    // 15th.
    CanvasAssignment a =
        assignment(9, QStringLiteral("2025-01-15T23:59:00.500-05:00"), QStringLiteral("pending_review"));
    a.pointsPossible = 2.5;
    a.htmlURL = QStringLiteral("https://canvas.example.edu/a/9");
    a.submission->score = 2;
    const ReferenceItem item =
        *CanvasSyncLogic::deadlineItem(a, course(1, QStringLiteral("BIO101")), now, chicago, usEnglish);
    EXPECT_EQ(item.path, QStringLiteral("academics.deadlines"));
    EXPECT_EQ(item.title, QStringLiteral("[BIO101] Essay 9"));
    // Start and end are checked apart, since the kind of space before PM varies with the locale
    // data Qt was built with.
    EXPECT_TRUE(item.summary.startsWith(QStringLiteral("Due Jan 15, 2025 at 10:59"))) << item.summary.toStdString();
    EXPECT_TRUE(item.summary.endsWith(QStringLiteral(" · 2.5 pts · submitted")));
    const std::map<QString, JSONValue> details{
        {"canvasAssignmentID", JSONValue::number(9)},
        {"canvasCourseID", JSONValue::number(1)},
        {"course", JSONValue::string("BIO101")},
        {"dueAt", JSONValue::string("2025-01-16T04:59:00Z")},
        {"submissionState", JSONValue::string("submitted")},
        {"source", JSONValue::string("canvas_sync")},
        {"pointsPossible", JSONValue::number(2.5)},
        {"score", JSONValue::number(2)},
        {"htmlURL", JSONValue::string("https://canvas.example.edu/a/9")},
    };
    EXPECT_EQ(item.details, details);

    CanvasAssignment unnamed = assignment(10, QStringLiteral("2025-01-20T10:00:00Z"));
    unnamed.name.reset();
    // Zone and locale are left to their defaults here; the title does not depend on them.
    EXPECT_EQ(CanvasSyncLogic::deadlineItem(unnamed, course(1, QStringLiteral("X")), now)->title,
              QStringLiteral("[X] Untitled assignment"));
    // No item comes from a missing due date, from a date without a time, or from a course with an
    // empty code.
    EXPECT_FALSE(CanvasSyncLogic::deadlineItem(assignment(11, std::nullopt), course(1, QStringLiteral("X")), now));
    EXPECT_FALSE(CanvasSyncLogic::deadlineItem(assignment(12, QStringLiteral("2025-01-20")), course(1, "X"), now));
    EXPECT_FALSE(CanvasSyncLogic::deadlineItem(assignment(13, QStringLiteral("2025-01-20T10:00:00Z")),
                                               course(1, QString()), now));
}

TEST(CanvasSyncLogicTest, ScoresAndSubmissionStates)
{
    // Scores are rounded to two decimals, then lose the zeros at the end of the fraction: 99.999
    // becomes 100.00 and then 100, while the zero of 10 stays. Negative zero must not show its
    // sign.
    const QList<std::pair<double, QString>> scores{{92.0, "92"},    {87.5, "87.5"}, {92.456, "92.46"},
                                                   {99.999, "100"}, {0.004, "0"},   {-0.0, "0"},
                                                   {10, "10"},      {2.5, "2.5"},   {92.50, "92.5"}};
    for (const auto& [value, text] : scores)
        EXPECT_EQ(CanvasSyncLogic::formatScore(value), text) << value;

    // A missing state counts as unsubmitted and pending_review as submitted. A state with no rule
    // of its own, such as deleted, passes through unchanged.
    const QList<std::pair<std::optional<QString>, QString>> states{{std::nullopt, "unsubmitted"},
                                                                   {QStringLiteral("submitted"), "submitted"},
                                                                   {QStringLiteral("pending_review"), "submitted"},
                                                                   {QStringLiteral("graded"), "graded"},
                                                                   {QStringLiteral("unsubmitted"), "unsubmitted"},
                                                                   {QStringLiteral("deleted"), "deleted"}};
    for (const auto& [state, text] : states)
        EXPECT_EQ(CanvasSyncLogic::submissionState(assignment(1, {}, state)), text);
    // A submission that exists but has no state is treated like no submission.
    CanvasAssignment bareSubmission = assignment(1, {});
    bareSubmission.submission = CanvasSubmission{};
    EXPECT_EQ(CanvasSyncLogic::submissionState(bareSubmission), QStringLiteral("unsubmitted"));
}

TEST(CanvasSyncLogicTest, AssignmentCoursesAreThoseOfTheLatestTerm)
{
    // The latest instant is 10 May 2025, and its terms are then matched by name. Course 3 gets in
    // without a date because it shares the name Spring 2025 with course 2. Course 4 has the right
    // term but no code. Course 6 has an empty end, so its start is used instead. Courses 5 and 7
    // have no term name to match.
    const QList<CanvasCourse> courses{
        course(1, QStringLiteral("F1"), term(QStringLiteral("Fall 2024"), QStringLiteral("2024-12-15T00:00:00Z"))),
        course(2, QStringLiteral("S1"), term(QStringLiteral("Spring 2025"), QStringLiteral("2025-05-10T00:00:00Z"))),
        course(3, QStringLiteral("S2"), term(QStringLiteral("Spring 2025"), std::nullopt)),
        course(4, std::nullopt, term(QStringLiteral("Spring 2025"), QStringLiteral("2025-05-10T00:00:00Z"))),
        course(5, QStringLiteral("N"), term(std::nullopt, std::nullopt)),
        course(6, QStringLiteral("Q"),
               term(QStringLiteral("Quarter"), QString(), QStringLiteral("2025-05-10T00:00:00Z"))),
        course(7, QStringLiteral("O")),
    };
    // Spring 2025 and Quarter end (or start) at the same latest instant.
    EXPECT_EQ(ids(CanvasSyncLogic::selectAssignmentCourses(courses)), (QList<qint64>{2, 3, 6}));

    // When no term has a date, there is no latest one and every course with a code is taken;
    // course 2 drops out for its empty code.
    const QList<CanvasCourse> undated{course(1, QStringLiteral("A")), course(2, QString()),
                                      course(3, QStringLiteral("B"), term(QStringLiteral("T"), std::nullopt))};
    EXPECT_EQ(ids(CanvasSyncLogic::selectAssignmentCourses(undated)), (QList<qint64>{1, 3}));

    // The latest term has no name, so no course can match it. The result is empty; the older named
    // term does not step in.
    const QList<CanvasCourse> unnamedLatest{
        course(1, QStringLiteral("A"), term(std::nullopt, QStringLiteral("2025-05-10T00:00:00Z"))),
        course(2, QStringLiteral("B"), term(QStringLiteral("Old"), QStringLiteral("2024-05-10T00:00:00Z")))};
    EXPECT_TRUE(CanvasSyncLogic::selectAssignmentCourses(unnamedLatest).isEmpty());
}

TEST(CanvasSyncLogicTest, ReminderCandidatesAndUpcomingDeadlines)
{
    // Essays 4, 5 and 6 are due within the window but already submitted, graded or excused, so
    // they must never show up below. Essays 7 and 8 share a due time to test ties.
    const QList<ReferenceItem> items{
        deadline(1, now),                        // due exactly now: not yet
        deadline(2, now.addSecs(24 * 3600)),     // at the window's end: yes
        deadline(3, now.addSecs(24 * 3600 + 1)), // just past it
        deadline(4, now.addSecs(3600), QStringLiteral("pending_review")),
        deadline(5, now.addSecs(3600), QStringLiteral("graded")),
        deadline(6, now.addSecs(3600), QStringLiteral("excused")),
        deadline(7, now.addSecs(7200)),
        deadline(8, now.addSecs(7200)),
    };
    // 06:00 in Chicago on 15 January.
    EXPECT_EQ(CanvasSyncLogic::reminderKey(items[6], now, chicago), QStringLiteral("canvas-7-2025-01-15"));
    // Without an assignment id the key falls back to the item's title, brackets and spaces
    // included.
    ReferenceItem noID = items[6];
    noID.details.erase("canvasAssignmentID");
    EXPECT_EQ(CanvasSyncLogic::reminderKey(noID, now, chicago), QStringLiteral("canvas-[BIO101] Essay 7-2025-01-15"));

    // The window excludes now and includes its end. The result is sorted by due time: 7 and 8
    // after two hours, then 2 after 24, though 2 comes first in the input.
    EXPECT_EQ(titles(CanvasSyncLogic::reminderCandidates(items, now, 24, {}, chicago)),
              (QStringList{"[BIO101] Essay 7", "[BIO101] Essay 8", "[BIO101] Essay 2"}));
    // A key of the current Chicago day silences just its own deadline; 8, due at the same time,
    // remains.
    const std::set<QString> reminded{"canvas-7-2025-01-15"};
    EXPECT_EQ(titles(CanvasSyncLogic::reminderCandidates(items, now, 24, reminded, chicago)),
              (QStringList{"[BIO101] Essay 8", "[BIO101] Essay 2"}));
    // The next day the key differs, so the deadline may be reminded again.
    EXPECT_EQ(CanvasSyncLogic::reminderCandidates({deadline(9, now.addSecs(86400))}, now.addSecs(86400 - 60), 24,
                                                  {"canvas-9-2025-01-15"}, chicago)
                  .size(),
              1);

    // The window of 14 is not in hours: it also reaches Essay 3, due 24 hours and one second
    // ahead. The limit of 3 is applied after sorting and cuts that one off.
    EXPECT_EQ(titles(CanvasSyncLogic::upcomingDeadlines(items, now, 14, 3)),
              (QStringList{"[BIO101] Essay 7", "[BIO101] Essay 8", "[BIO101] Essay 2"}));
    // Four are open and still ahead: 2, 3, 7 and 8. Essay 1, due exactly now, is not among them.
    EXPECT_EQ(CanvasSyncLogic::upcomingDeadlines(items, now, 14, 10).size(), 4);
    // A limit of zero means none, not unlimited.
    EXPECT_TRUE(CanvasSyncLogic::upcomingDeadlines(items, now, 14, 0).isEmpty());
}

TEST(CanvasSyncLogicTest, TrimmedReminderKeysKeepTheNewestDays)
{
    // 150 + 30 + 21 = 201 keys over three days. The set sorts them by their whole text, starting
    // with the number, so their order in it is not the order of days. The December keys also check
    // that the year counts before the month.
    std::set<QString> keys;
    for (int i = 0; i < 150; ++i)
        keys.insert(QStringLiteral("canvas-%1-2025-01-14").arg(i));
    for (int i = 0; i < 30; ++i)
        keys.insert(QStringLiteral("canvas-%1-2025-01-15").arg(i));
    for (int i = 0; i < 21; ++i)
        keys.insert(QStringLiteral("canvas-%1-2024-12-31").arg(i));
    ASSERT_EQ(keys.size(), 201u);
    const std::set<QString> kept = CanvasSyncLogic::trimmedReminderKeys(keys);
    // The 100 are made up of the 30 keys of 15 January and 70 of the 14th, which leaves no room
    // for December.
    EXPECT_EQ(kept.size(), 100u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(kept.count(QStringLiteral("canvas-%1-2025-01-15").arg(i)), 1u) << "today's keys all stay";
    for (const QString& key : kept)
        EXPECT_FALSE(key.endsWith("2024-12-31")) << key.toStdString();

    // More keys of the newest day than the cut keeps: all of them stay.
    std::set<QString> busy;
    for (int i = 0; i < 150; ++i)
        busy.insert(QStringLiteral("canvas-%1-2025-01-15").arg(i));
    for (int i = 0; i < 60; ++i)
        busy.insert(QStringLiteral("canvas-%1-2025-01-14").arg(i));
    // 210 keys are over the limit, but the newest day alone has 150. A day is not split when it is
    // the newest, so the result may exceed 100.
    const std::set<QString> busyKept = CanvasSyncLogic::trimmedReminderKeys(busy);
    EXPECT_EQ(busyKept.size(), 150u);
    EXPECT_EQ(busyKept.count("canvas-0-2025-01-14"), 0u);

    // At exactly 200 the set comes back unchanged, even with days that a trim would have dropped.
    keys.erase(keys.begin());
    EXPECT_EQ(CanvasSyncLogic::trimmedReminderKeys(keys), keys) << "200 keys are not trimmed";
}
