/*
 * Gives the memory window tests a coordinator on a fake clock, a local server and a temporary
 * folder, with helpers that write records straight to its stores. A test adds records, calls
 * refresh() to publish them, and then works on the list a window shows. The free functions read
 * that list as text, find rows by heading and title, and send mouse and key events directly to
 * widgets. Ages are counted back from the fake clock, so dates come out the same on every run.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <QCoroTask>

#include <memory>

#include "coordinator/AppCoordinator.h"
#include "meetings/MeetingNotesStore.h"
#include "memory/MemoryListModel.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "support/CoordinatorFakes.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Clock.h"

// A coordinator over a fresh data folder with fixed date texts ("yyyy-MM-dd", "HH:mm"); every endpoint is the
// local fake server and nothing is started. Records are written through the stores, then published by a refresh.
class MemoryWindowsTest : public ::testing::Test
{
protected:
    // The options take the folder's path, the server's address and a pointer to the clock, so all
    // three must exist before the coordinator is made.
    MemoryWindowsTest()
    {
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
        options.formatting = std::make_shared<FixedFormatting>();
        coordinator = std::make_unique<AppCoordinator>(options);
    }

    // Blocks until the coordinator's refresh has finished, running the event loop meanwhile, so
    // other pending events may be handled during the call.
    void refresh() { QCoro::waitFor(coordinator->refresh(clock.now())); }

    // Dates the note minutesAgo before the fake now. The note handed back is read from the store
    // again by its id, so tests see what was kept; if it is not found there, an empty note is
    // returned.
    MemoryNote addNote(const QString& text, MemoryCategory category = MemoryCategory::misc, qint64 minutesAgo = 0)
    {
        const auto added =
            coordinator->memory().addNote(text, category, MemoryKind::fact, MemorySource::systemObserved, 0.7, false,
                                          std::nullopt, clock.now().addSecs(-60 * minutesAgo));
        for (const MemoryNote& note : coordinator->memory().allNotes(true))
            if (note.id == added->id)
                return note;
        return {};
    }

    // A pattern backed by two notes of different days.
    PatternNote addPattern(const QString& text, double confidence = 0.75)
    {
        const MemoryNote a = addNote(text + QStringLiteral(" (evidence a)"), MemoryCategory::history, 0);
        // 60 * 30 minutes is 30 hours, which from 09:30 on 14 March leads to 03:30 on 13 March.
        // The two notes therefore fall on different days in UTC, the time zone handed to
        // synthesizePattern. Both stay in the store as history notes, which tests that count notes
        // must allow for.
        const MemoryNote b = addNote(text + QStringLiteral(" (evidence b)"), MemoryCategory::history, 60 * 30);
        return *coordinator->memory().synthesizePattern(text, {a.id, b.id}, confidence, clock.now(), QTimeZone::utc());
    }

    // The one moment worked out from minutesAgo is passed for both of the observation's times.
    DatedObservation addObservation(const QString& summary, qint64 minutesAgo = 0, QStringList facts = {},
                                    std::optional<QString> inference = std::nullopt,
                                    std::optional<QString> uncertainty = std::nullopt, QStringList tags = {})
    {
        const QDateTime at = clock.now().addSecs(-60 * minutesAgo);
        return coordinator->observations().add(summary, facts, inference, uncertainty, ObservationSource::explicitUser,
                                               tags, {}, {}, at, at);
    }

    // Both times are the clock's current one, so items added in a row are equally old. A test that
    // depends on their order must advance the clock between the calls.
    ReferenceItem addItem(const QString& path, const QString& title, std::map<QString, JSONValue> details = {})
    {
        ReferenceItem item;
        item.id = QUuid::createUuid();
        item.path = path;
        item.title = title;
        item.summary = title + QStringLiteral(" summary");
        item.details = std::move(details);
        item.source = QStringLiteral("librarian");
        item.createdAt = item.updatedAt = clock.now();
        return *coordinator->reference().upsertItem(item);
    }

    // `seconds` is the meeting's length and minutesAgo sets its date. The record returned is the
    // one built here, not one read back from the store.
    MeetingRecord addMeeting(qint64 seconds, const QString& target, MeetingRecord::Status status, qint64 minutesAgo = 0,
                             const QString& appName = QStringLiteral("zoom.us"))
    {
        MeetingRecord record(QUuid::createUuid(), appName, std::nullopt, clock.now().addSecs(-60 * minutesAgo), seconds,
                             status, {}, QStringLiteral("- notes"), target);
        coordinator->meetings().save(record);
        return record;
    }

    PeriodSummary addSummary(PeriodType type, qint64 daysAgo, const QString& text, QStringList highlights = {},
                             QStringList open = {}, QList<QUuid> observations = {}, QList<QUuid> days = {})
    {
        PeriodSummary summary;
        summary.id = QUuid::createUuid();
        summary.periodType = type;
        summary.startDate = clock.now().addDays(-daysAgo);
        // The end date is the last day included: a day summary ends on the date it starts, while a
        // week starting on 8 March ends on 14 March, six days later for seven days in all.
        summary.endDate = summary.startDate.addDays(type == PeriodType::week ? 6 : 0);
        summary.summary = text;
        summary.chronologicalHighlights = highlights;
        summary.unresolvedIntent = open;
        summary.sourceObservationIDs = observations;
        summary.sourceDailySummaryIDs = days;
        summary.createdAt = clock.now();
        return coordinator->summaries().add(summary);
    }

    // Order matters here: members are destroyed from the last to the first, so the coordinator
    // goes before the clock it points to, the folder and the server.
    FakeHttpServer server;
    TempDir data;
    // A fixed moment in UTC, so that neither the machine's date nor its time zone changes the
    // texts tests compare.
    FakeClock clock{QDateTime(QDate(2025, 3, 14), QTime(9, 30), Qt::UTC)};
    std::unique_ptr<AppCoordinator> coordinator;
};

// The list as text, one line per row the view shows (collapsed rows' details left out): headings "# title", rows
// indented under them as "title suffix | line | line > trailing [Button]".
inline QStringList dump(const MemoryListView* view, const QModelIndex& parent = {}, int depth = 0)
{
    // Calls itself for child rows with a depth one greater, which adds two spaces of indent: a
    // note under a heading starts with two, its details with four.
    QStringList out;
    const MemoryListModel* model = view->memoryModel();
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        const MemoryRow* row = model->rowAt(index);
        QString text = QString(depth * 2, QLatin1Char(' '));
        if (row->kind == MemoryRow::Kind::heading)
            text += QStringLiteral("# ");
        // An overline comes before the title, as "overline / title".
        if (!row->overline.isEmpty())
            text += row->overline + QStringLiteral(" / ");
        text += row->title + row->titleSuffix;
        for (const MemoryRowLine& line : row->lines)
            text += QStringLiteral(" | ") + line.text;
        if (!row->trailing.isEmpty())
            text += QStringLiteral(" > ") + row->trailing;
        for (const MemoryRowButton& button : row->buttons)
            text += QStringLiteral(" [") + button.text + QLatin1Char(']');
        out.append(text);
        // A heading's rows are listed whatever the view says about its expansion; other rows show
        // their children only while expanded.
        if (row->kind == MemoryRow::Kind::heading || view->isExpanded(index))
            out += dump(view, index, depth + 1);
    }
    return out;
}

// The lines of one section of the dump, heading included.
inline QStringList dumpSection(const MemoryListView* view, const QString& heading)
{
    // Works on the finished text. Only unindented lines starting with "# " switch the copying on
    // or off, so indented rows follow their heading. The heading given must equal the rest of that
    // line, including any suffix or button text on it.
    const QStringList all = dump(view);
    QStringList out;
    bool inside = false;
    for (const QString& line : all) {
        if (line.startsWith(QLatin1String("# ")))
            inside = line == QStringLiteral("# ") + heading;
        if (inside)
            out.append(line);
    }
    return out;
}

// Finds the first row under the given heading whose title starts with `title`.
inline QModelIndex rowNamed(const MemoryListView* view, const QString& heading, const QString& title)
{
    // Searches the model rather than the screen, so rows scrolled out of view are found too. The
    // heading must match in full and the title only at its start, and just the rows directly under
    // the heading are tried. With no match the index is invalid, which clickRow and clickButton
    // answer with false.
    const MemoryListModel* model = view->memoryModel();
    for (int s = 0; s < model->rowCount(); ++s) {
        const QModelIndex section = model->index(s, 0);
        if (model->rowAt(section)->title != heading)
            continue;
        for (int r = 0; r < model->rowCount(section); ++r) {
            const QModelIndex index = model->index(r, 0, section);
            if (model->rowAt(index)->title.startsWith(title))
                return index;
        }
    }
    return {};
}

inline void sendClick(QWidget* target, const QPoint& at)
{
    const QPointF local(at);
    // Worked out once before the press, so both events carry the same position even if handling
    // the press moves the widget.
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Clicks a drawn button of a row as a user would: scrolled into view, pressed and released on it.
inline bool clickButton(MemoryListView* view, const QModelIndex& index, const QString& text)
{
    if (!index.isValid())
        return false;
    view->scrollTo(index);
    // Layout comes before the rectangle is asked for, because scrolling changes where the row lies
    // in the viewport.
    view->doItemsLayout();
    // An empty rectangle means there is no place to click for that text, and nothing is sent. A
    // true result says that the click was delivered, not that its command has finished.
    const QRect rect = view->buttonRect(index, text);
    if (rect.isEmpty())
        return false;
    sendClick(view->viewport(), rect.center());
    return true;
}

// Clicks a row on its leading text.
inline bool clickRow(MemoryListView* view, const QModelIndex& index)
{
    if (!index.isValid())
        return false;
    view->scrollTo(index);
    view->doItemsLayout();
    const QRect rect = view->visualRect(index);
    if (rect.isEmpty())
        return false;
    // Aims near the top left corner rather than at the centre, which in a tall or wide row could
    // lie on something other than the title.
    sendClick(view->viewport(), QPoint(rect.left() + 30, rect.top() + 10));
    return true;
}

// The events go straight to the widget, so it does not need the focus. They carry a key code but
// no text, which suits keys such as arrows or Return rather than typing into a field.
inline void pressKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}
