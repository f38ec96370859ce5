/*
 * Tests the memory inspector window from the outside: records go into the coordinator's stores,
 * the window is opened and refreshed, and its list is compared as lines of text. Clicks on rows
 * and buttons go through the view to the coordinator, and the tests then look at the stores, the
 * redrawn list or both. What a click causes may arrive later, so waitUntil stands before checks
 * that depend on it. The fixture's clock starts at 2025-03-14 09:30 UTC, and the ages given to the
 * add helpers count back from there, in minutes or, for summaries, in days.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "blocks/RozudUruzoDozaru.h"
#include "checkins/RuleStore.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemoryExport.h"
#include "memory/MemoryInspectorView.h"
#include "memory/PeriodDetailView.h"
#include "memory/ReferenceSectionView.h"
#include "memory/DailySessionStore.h"
#include "storage/SettingsStore.h"
#include "support/QtPrinters.h"
#include "support/ScriptedPanels.h"
#include "util/Log.h"
#include "MemoryWindowsFixture.h"

namespace {

class MemoryInspectorViewTest : public MemoryWindowsTest
{
protected:
    // The caller owns the window. Records added before this call are in the list when it returns,
    // because the refresh publishes them; the layout is forced so that row positions are current
    // when a test clicks on them.
    std::unique_ptr<MemoryInspectorView> openWindow()
    {
        auto view = std::make_unique<MemoryInspectorView>(*coordinator, panel);
        view->show();
        refresh();
        view->list()->doItemsLayout();
        return view;
    }

    // Shared with the view, so the answer a test sets here is the one the next exportMemory()
    // receives.
    std::shared_ptr<ScriptedPanels> panel = std::make_shared<ScriptedPanels>();
};

} // namespace

TEST_F(MemoryInspectorViewTest, AFreshMemoryShowsTheSessionTheBuiltInSectionsAndEachEmptyText)
{
    // Fixes the start of the session to the clock's time, which is what the "Active since" row
    // shows below, and passes UTC so the machine's own zone cannot shift it.
    coordinator->sessions().ensureActiveSession(clock.now(), QTimeZone::utc());
    auto view = openWindow();
    EXPECT_EQ(view->sizeLabel()->text(),
              "Resident memory ≈ 0 tokens (soft 6000, cap 10000 — cleanup only under real token pressure)");
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Daily session")),
              (QStringList{"# Daily session", "  Active since > 2025-03-14 09:30", "  Turns today > 0",
                           "  Chat buffer > last 30 turns", "   [Start a new session (roll over now)]"}));
    const QStringList reference =
        dumpSection(view->list(), QStringLiteral("Reference memory (table of contents — tap to open a section)"));
    EXPECT_EQ(reference.size(), 26);
    EXPECT_EQ(reference.value(1), "  Academic policies (0) | academics.academicPolicies");
    const QStringList all = dump(view->list());
    for (const QString& text :
         {QStringLiteral("# Observations (chronological archive, newest first)"),
          QStringLiteral("  None yet — the librarian records meaningful dated observations as you chat."),
          QStringLiteral("# Meeting notes"), QStringLiteral("  None yet — record a Zoom call from the chat header."),
          QStringLiteral("# Daily summaries"), QStringLiteral("  Created at each session rollover."),
          QStringLiteral("# Weekly summaries"),
          QStringLiteral("  Created once a week of daily summaries exists. Raw observations are always kept.")})
        EXPECT_TRUE(all.contains(text)) << text.toStdString();
    // Patterns and proposals have no placeholder text: with nothing to show, their headings are
    // left out altogether, unlike the four sections above.
    EXPECT_FALSE(all.join('\n').contains(QStringLiteral("Patterns")));
    EXPECT_FALSE(all.join('\n').contains(QStringLiteral("Proposed")));

    // Estimates are written without grouping, whatever the locale.
    const QLocale before;
    // German groups thousands with a dot, so a number formatted by locale would read 9.999 and
    // fail the next check. The default locale belongs to the whole process, hence the restore
    // afterwards.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(MemoryInspectorView::sizeLine(9999).left(28), "Resident memory ≈ 9999 token");
    QLocale::setDefault(before);
}

TEST_F(MemoryInspectorViewTest, RowsShowTheirBookkeeping)
{
    coordinator->reference().proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"),
                                            QStringLiteral("Routes."));
    // Chosen between two tenths: the row shows one decimal, so 0.75 must appear as 0.8.
    addPattern(QStringLiteral("Studies late"), 0.75);
    const MemoryNote seen = addNote(QStringLiteral("Drinks tea"), MemoryCategory::preferences, 10);
    // The text differs from the first note only in case and spacing, so the store counts these as
    // sightings of it instead of adding notes: 1 + 11 gives the "seen 12x" below, and the first
    // wording stays.
    for (int i = 0; i < 11; ++i)
        addNote(QStringLiteral("drinks  TEA"), MemoryCategory::preferences, 5);
    addItem(QStringLiteral("academics.courses"), QStringLiteral("Biology"));
    addObservation(QStringLiteral("Finished the lab report"), 15,
                   {QStringLiteral("sent at 9"), QStringLiteral("2 pages")}, QStringLiteral("relieved"),
                   QStringLiteral("maybe late"), {QStringLiteral("lab"), QStringLiteral("bio")});
    addObservation(QStringLiteral("Went running"), 5);
    // The first number is the length in seconds, the last the age in minutes: 150 seconds an hour
    // ago show as 3 min at 08:30, and a meeting of 0 seconds still shows as 1 min.
    addMeeting(150, QStringLiteral("zoom"), MeetingRecord::Status::done, 60);
    addMeeting(0, QStringLiteral("youtube"), MeetingRecord::Status::processing, 30);
    addSummary(PeriodType::day, 1, QStringLiteral("Day text"));
    // Starts 8 days back and covers seven days with both ends counted, hence 2025-03-06 to
    // 2025-03-12.
    addSummary(PeriodType::week, 8, QStringLiteral("Week text"));
    auto view = openWindow();

    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Proposed reference sections (need your confirmation)")),
              (QStringList{"# Proposed reference sections (need your confirmation)",
                           "  Climbing — hobbies.climbing | Routes. [Confirm] [Reject]"}));
    const QStringList patterns = dumpSection(view->list(), QStringLiteral("Patterns (synthesized, descriptive only)"));
    ASSERT_EQ(patterns.size(), 2);
    EXPECT_TRUE(patterns[1].startsWith("  Studies late | evidence: 2 · confidence 0.8 · since 2025-03-13 [Delete]"))
        << patterns[1].toStdString();
    ASSERT_EQ(coordinator->memory().allNotes(false).first().observationCount, 12);
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Preferences (1)")),
              (QStringList{"# Preferences (1)",
                           "  Drinks tea | fact · observed · seen 12x · 2025-03-14 [Correct] [Delete]"}));
    // A section that holds items also shows a date after its path; an empty one, as in the fresh
    // memory test, ends at the path.
    EXPECT_TRUE(dump(view->list()).contains(QStringLiteral("  Courses (1) | academics.courses > 2025-03-14")));
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Meeting notes")),
              (QStringList{"# Meeting notes", "  2025-03-14 09:00 · YouTube video · 1 min | processing",
                           "  2025-03-14 08:30 · Zoom call · 3 min | Notes ready"}));
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Daily summaries")),
              (QStringList{"# Daily summaries", "  2025-03-13 | Day text"}));
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Weekly summaries")),
              (QStringList{"# Weekly summaries", "  2025-03-06 → 2025-03-12 | Week text"}));

    // Observations open to their details; one without any shows the button alone.
    const QString observations = QStringLiteral("Observations (chronological archive, newest first)");
    EXPECT_EQ(dumpSection(view->list(), observations),
              (QStringList{"# " + observations, "  Went running | 2025-03-14 09:25 · You said",
                           "  Finished the lab report | 2025-03-14 09:15 · You said"}));
    // Details are missing from the dump until their row is clicked, which is why the same section
    // is dumped twice. Each row is looked up again just before its click, so no index is carried
    // across a change of the list.
    ASSERT_TRUE(clickRow(view->list(), rowNamed(view->list(), observations, QStringLiteral("Finished"))));
    ASSERT_TRUE(clickRow(view->list(), rowNamed(view->list(), observations, QStringLiteral("Went"))));
    EXPECT_EQ(dumpSection(view->list(), observations),
              (QStringList{"# " + observations, "  Went running | 2025-03-14 09:25 · You said", "     [Delete]",
                           "  Finished the lab report | 2025-03-14 09:15 · You said",
                           "     | Facts: sent at 9; 2 pages | Inference (not established): relieved | Uncertainty: "
                           "maybe late | Tags: lab, bio [Delete]"}));
    Q_UNUSED(seen);
}

TEST_F(MemoryInspectorViewTest, RowActionsConfirmRejectAndDeleteThroughTheCoordinator)
{
    coordinator->reference().proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"), QString());
    coordinator->reference().proposeSection(QStringLiteral("hobbies.chess"), QStringLiteral("Chess"), QString());
    addPattern(QStringLiteral("Studies late"));
    addNote(QStringLiteral("Likes jazz"), MemoryCategory::preferences);
    addObservation(QStringLiteral("Went running"));
    addItem(QStringLiteral("academics.courses"), QStringLiteral("Biology"));
    auto view = openWindow();
    MemoryListView* list = view->list();
    const QString proposals = QStringLiteral("Proposed reference sections (need your confirmation)");
    const QString observations = QStringLiteral("Observations (chronological archive, newest first)");

    // Both decisions are sent before either is waited for; the section's heading disappears with
    // its last proposal, so an empty dump means that both have been handled.
    ASSERT_TRUE(clickButton(list, rowNamed(list, proposals, QStringLiteral("Climbing")), QStringLiteral("Confirm")));
    ASSERT_TRUE(clickButton(list, rowNamed(list, proposals, QStringLiteral("Chess")), QStringLiteral("Reject")));
    ASSERT_TRUE(waitUntil([&] { return dumpSection(list, proposals).isEmpty(); }));
    EXPECT_TRUE(dump(list).contains(QStringLiteral("  Climbing (0) | hobbies.climbing")));
    EXPECT_FALSE(dump(list).join('\n').contains(QStringLiteral("Chess")));

    ASSERT_TRUE(clickButton(list, rowNamed(list, QStringLiteral("Patterns (synthesized, descriptive only)"), "Studies"),
                            QStringLiteral("Delete")));
    ASSERT_TRUE(
        clickButton(list, rowNamed(list, QStringLiteral("Preferences (1)"), "Likes"), QStringLiteral("Delete")));
    ASSERT_TRUE(waitUntil([&] { return !dump(list).join('\n').contains(QStringLiteral("Likes jazz")); }));
    EXPECT_TRUE(dumpSection(list, QStringLiteral("Patterns (synthesized, descriptive only)")).isEmpty());
    EXPECT_TRUE(coordinator->memory().allPatterns().isEmpty());

    // The Delete button of an observation sits on its detail row, child 0, so the row is opened
    // first.
    const QModelIndex observation = rowNamed(list, observations, QStringLiteral("Went"));
    ASSERT_TRUE(clickRow(list, observation));
    ASSERT_TRUE(clickButton(list, list->memoryModel()->index(0, 0, observation), QStringLiteral("Delete")));
    ASSERT_TRUE(waitUntil([&] {
        return dumpSection(list, observations)
            .contains(QStringLiteral("  None yet — the librarian records meaningful dated observations as you chat."));
    }));
    EXPECT_EQ(coordinator->observations().count(), 0);

    // An item goes from its section's sheet, and the table of contents counts again.
    ASSERT_TRUE(
        clickRow(list, rowNamed(list, QStringLiteral("Reference memory (table of contents — tap to open a section)"),
                                QStringLiteral("Courses"))));
    ReferenceSectionView* sheet = view->sectionSheet();
    ASSERT_TRUE(sheet);
    // Read before the load is waited for, so the title has to come from what is already known when
    // the sheet opens; it must be the same once the section is loaded.
    EXPECT_EQ(sheet->windowTitle(), "Courses") << "the section's title, not its path";
    ASSERT_TRUE(waitUntil([&] { return sheet->isLoaded(); }));
    EXPECT_EQ(sheet->windowTitle(), "Courses");
    EXPECT_EQ(sheet->pathLabel()->text(), "academics.courses — Enrolled courses, codes, and status.");
    EXPECT_EQ(dump(sheet->list()),
              QStringList{"Biology | Biology summary | source: librarian · updated 2025-03-14 [Delete]"});
    ASSERT_TRUE(clickButton(sheet->list(), sheet->list()->memoryModel()->index(0, 0), QStringLiteral("Delete")));
    ASSERT_TRUE(waitUntil([&] { return dump(sheet->list()) == QStringList{"No items in this section yet."}; }));
    // Compares the whole row: the count is back to 0 and the date after the path is gone with the
    // last item. There is no wait, so the list behind the sheet has to be recounted by the time
    // the sheet shows itself empty.
    EXPECT_TRUE(dump(list).contains(QStringLiteral("  Courses (0) | academics.courses")));
    sheet->closeButton()->click();
    EXPECT_FALSE(view->selectedSectionPath());
}

TEST_F(MemoryInspectorViewTest, TheCorrectionEditorStartsTheCommandThenCloses)
{
    addNote(QStringLiteral("Lives in Berlin"), MemoryCategory::history);
    auto view = openWindow();
    ASSERT_TRUE(clickButton(view->list(),
                            rowNamed(view->list(), QStringLiteral("History (1)"), QStringLiteral("Lives")),
                            QStringLiteral("Correct")));
    CorrectNoteSheet* sheet = view->correctionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLabel()->text(), "Correct this note");
    for (const QString& blank : {QString(), QStringLiteral("  \n")}) {
        sheet->editor()->setPlainText(blank);
        EXPECT_FALSE(sheet->saveButton()->isEnabled());
    }
    sheet->editor()->setPlainText(QStringLiteral(" Lives in Hamburg\n"));
    ASSERT_TRUE(sheet->saveButton()->isEnabled());

    std::optional<QString> textWhenClosed;
    // Reads the store at the moment the dialog finishes, which tells the order of saving and
    // closing. It is an optional so that a dialog that never finishes fails the check instead of
    // comparing as some text.
    QObject::connect(sheet, &QDialog::finished,
                     [&] { textWhenClosed = coordinator->memory().allNotes(false).first().text; });
    sheet->saveButton()->click();
    // The corrected text is already stored when the sheet closes, with its outer space and line
    // break trimmed. The review window does it the other way round and still has the old text at
    // this point.
    EXPECT_EQ(textWhenClosed, "Lives in Hamburg");
    EXPECT_FALSE(view->correctingNote());
    // The list follows later than the store, and the row now shows the note as a correction that
    // the user stated.
    ASSERT_TRUE(waitUntil([&] {
        return dump(view->list())
            .contains(
                QStringLiteral("  Lives in Hamburg | correction · you said · seen 1x · 2025-03-14 [Correct] [Delete]"));
    }));
}

TEST_F(MemoryInspectorViewTest, ErasingAsksFirstAndThenRemovesTheErasedFilesCopiesToo)
{
    addNote(QStringLiteral("Secret plan"));
    addObservation(QStringLiteral("Did something"));
    addMeeting(60, QStringLiteral("zoom"), MeetingRecord::Status::done);
    coordinator->rules().add(AccountabilityRule::youtubeTemplate(clock.now()));
    const qsizetype rules = coordinator->rules().rules().size();
    // Copies of erased files left by a set-aside, a sync pass and a migration; and of files that stay.
    const QStringList erasedCopies{"memory.json.corrupt-20250301T000000Z", "observations.sync-backup-2025-03-01.json",
                                   "memory.v1-backup-20250301T000000Z.json", "chat.json.corrupt-20250302T000000Z",
                                   "chat-2025-03-01.json.corrupt-20250303T000000Z"};
    // The .corrupt- and .sync-backup- endings occur in both lists, so an ending cannot tell what
    // to erase; the name before it decides. The copy of memory.json goes, while the copy of
    // settings.json with the same time in its name stays.
    const QStringList keptCopies{"settings.json.corrupt-20250301T000000Z", "rules.sync-backup-2025-03-01.json",
                                 "meetings.json.corrupt-20250301T000000Z", "activity.json.corrupt-20250301T000000Z"};
    for (const QString& name : erasedCopies + keptCopies)
        data.write(name, "{}");
    auto view = openWindow();

    view->deleteAllButton()->click();
    EXPECT_TRUE(view->showDeleteConfirm());
    ConfirmationDialog* box = view->deleteConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->titleLabel()->text(), "Delete all memory?");
    EXPECT_EQ(box->messageLabel()->text(),
              "This permanently deletes everything the app remembers about you: all notes, patterns, "
              "reference memory, observations, summaries, sessions, and chat history. Settings, rules, "
              "API keys, and activity history are kept.");
    // The first button cancels. The dialog's state is cleared at once, and neither the note nor
    // the copies are touched.
    box->buttons().constFirst()->click();
    EXPECT_FALSE(view->showDeleteConfirm());
    EXPECT_EQ(coordinator->memory().allNotes(false).size(), 1);
    for (const QString& name : erasedCopies)
        EXPECT_TRUE(data.exists(name));

    view->deleteAllButton()->click();
    // Looked up by its label instead of its position, so the test erases only if the button really
    // says so; if none matches, the pointer stays null and the assertion stops the test.
    QPushButton* erase = nullptr;
    for (QAbstractButton* button : view->deleteConfirmation()->buttons())
        if (button->text() == QLatin1String("Delete all memory"))
            erase = qobject_cast<QPushButton*>(button);
    ASSERT_TRUE(erase);
    erase->click();
    // The store and the window are waited for separately, since an empty store does not yet mean a
    // redrawn list. The files are looked at after both.
    ASSERT_TRUE(waitUntil([&] { return coordinator->memory().allNotes(false).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return dumpSection(view->list(), QStringLiteral("Misc (1)")).isEmpty(); }));
    for (const QString& name : erasedCopies)
        EXPECT_FALSE(data.exists(name)) << name.toStdString();
    for (const QString& name : keptCopies)
        EXPECT_TRUE(data.exists(name)) << name.toStdString();
    EXPECT_EQ(coordinator->rules().rules().size(), rules);
    EXPECT_EQ(view->sizeLabel()->text().left(21), "Resident memory ≈ 0 t");
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Meeting notes")).size(), 2);
}

TEST_F(MemoryInspectorViewTest, ExportWritesTheTextWholeForTheOwnerOnlyAndReportsAFailure)
{
    addNote(QStringLiteral("Likes jazz — and ümlauts"));
    addObservation(QStringLiteral("Went running"));
    auto view = openWindow();
    const QString expected = coordinator->exportMemoryText();
    const QString target = data.file(QStringLiteral("out/tobbin-buddy-memory.txt"));
    QDir().mkpath(data.file(QStringLiteral("out")));
    // Far longer than the export, so text written over it without truncation would leave a tail of
    // x and fail the comparison.
    data.write(QStringLiteral("out/tobbin-buddy-memory.txt"), QByteArray(100000, 'x'));

    // Cancelled: nothing written, nothing said.
    LogCapture log;
    panel->answer.reset();
    QCoro::waitFor(view->exportMemory());
    EXPECT_EQ(panel->proposed, QStringList{"tobbin-buddy-memory.txt"});
    EXPECT_EQ(data.read(QStringLiteral("out/tobbin-buddy-memory.txt")).size(), 100000);
    EXPECT_TRUE(view->exportErrorLabel()->isHidden());

    // Confirmed over an existing, longer file: replaced whole.
    panel->answer = target;
    QCoro::waitFor(view->exportMemory());
    EXPECT_EQ(QString::fromUtf8(data.read(QStringLiteral("out/tobbin-buddy-memory.txt"))), expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("Likes jazz — and ümlauts")));
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner, nothing for the group and others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(view->exportErrorLabel()->isHidden());
    EXPECT_TRUE(log.lines().isEmpty());

    // A folder stands where the file should go: the failure is logged and shown, not silent.
    panel->answer = data.file(QStringLiteral("out"));
    QCoro::waitFor(view->exportMemory());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("failed to export memory: ")))
        << log.lines().first().toStdString();
    EXPECT_FALSE(view->exportErrorLabel()->isHidden());
    EXPECT_TRUE(view->exportErrorLabel()->text().startsWith(QStringLiteral("Couldn't export memory to ")));
    // The next good export clears the message.
    panel->answer = target;
    QCoro::waitFor(view->exportMemory());
    EXPECT_TRUE(view->exportErrorLabel()->isHidden());
}

// A save panel that goes away without answering (its window closed under it).
struct VanishingPanels : ScriptedPanels
{
    // Counts the request and lets the answer callback go uncalled when the function returns. That
    // is the only sign the waiting export gets, and it has to end on it instead of waiting on.
    void chooseFileToSave(QWidget*, const QString&, const QStringList&, Answer) override { ++saves; }
};

TEST_F(MemoryInspectorViewTest, APanelThatGoesAwayUnansweredEndsTheExportAsCancelled)
{
    auto vanishing = std::make_shared<VanishingPanels>();
    MemoryInspectorView view(*coordinator, vanishing);
    LogCapture log;
    QCoro::waitFor(view.exportMemory());
    EXPECT_EQ(vanishing->saves, 1);
    // isHidden() tells whether the label itself was hidden, which still means something here
    // although the window is never shown; isVisible() would be false either way.
    EXPECT_TRUE(view.exportErrorLabel()->isHidden());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MemoryInspectorViewTest, ARefreshKeepsExpandedObservationsAndAnUnsavedCorrection)
{
    addNote(QStringLiteral("Plays chess"));
    QList<QUuid> ids;
    // Observation i is 10 - i minutes old, so number 4, at six minutes, is the newest and stands
    // at the top; number 2 is in the middle.
    for (int i = 0; i < 5; ++i)
        ids.append(
            addObservation(QStringLiteral("observation %1").arg(i), 10 - i, {QStringLiteral("fact %1").arg(i)}).id);
    auto view = openWindow();
    const QString observations = QStringLiteral("Observations (chronological archive, newest first)");
    ASSERT_TRUE(clickRow(view->list(), rowNamed(view->list(), observations, QStringLiteral("observation 2"))));
    ASSERT_TRUE(view->list()->isExpanded(rowNamed(view->list(), observations, QStringLiteral("observation 2"))));
    ASSERT_TRUE(clickButton(view->list(), rowNamed(view->list(), QStringLiteral("Misc (1)"), "Plays"),
                            QStringLiteral("Correct")));
    view->correctionSheet()->editor()->setPlainText(QStringLiteral("Plays chess and go"));

    // An observation arrives above it and another goes; then the 20-second tick refreshes.
    addObservation(QStringLiteral("observation new"), 0);
    // ids[4] was the top row, so the opened one loses a neighbour above it in the same refresh
    // that brings the new arrival.
    QCoro::waitFor(coordinator->deleteObservation(ids[4]));
    clock.advanceSeconds(20);
    refresh();
    EXPECT_TRUE(view->list()->isExpanded(rowNamed(view->list(), observations, QStringLiteral("observation 2"))));
    EXPECT_FALSE(view->list()->isExpanded(rowNamed(view->list(), observations, QStringLiteral("observation 1"))));
    ASSERT_TRUE(view->correctionSheet());
    // The edit is held twice, in the sheet and in the view's own state, and the refresh must
    // overwrite neither.
    EXPECT_EQ(view->correctionSheet()->text(), "Plays chess and go");
    EXPECT_EQ(view->correctionText(), "Plays chess and go");
}

TEST_F(MemoryInspectorViewTest, ThePeriodSheetShowsItsCopyAtOnceThenTheExpansionOrThatItIsGone)
{
    // The ages are in minutes: six and five days put the observations on 2025-03-08 and
    // 2025-03-09.
    const DatedObservation a = addObservation(QStringLiteral("Morning run"), 60 * 24 * 6);
    const DatedObservation b = addObservation(QStringLiteral("Evening essay"), 60 * 24 * 5);
    const PeriodSummary day = addSummary(PeriodType::day, 6, QStringLiteral("Ran."), {}, {}, {a.id});
    // The week begins seven days back, on 2025-03-07. It names one observation itself and reaches
    // the other through the day summary, so the expansion must follow the child to arrive at two
    // raw observations.
    const PeriodSummary week = addSummary(PeriodType::week, 7, QStringLiteral("A good week."), {QStringLiteral("ran")},
                                          {QStringLiteral("essay")}, {b.id}, {day.id});
    auto view = openWindow();

    ASSERT_TRUE(clickRow(view->list(), rowNamed(view->list(), QStringLiteral("Weekly summaries"), QString())));
    PeriodDetailView* sheet = view->periodSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->isExpansionDone(); }));
    EXPECT_TRUE(sheet->busyIndicator()->isHidden());
    EXPECT_EQ(sheet->texts(), (QStringList{"Week: 2025-03-07 → 2025-03-13", "A good week.", "Highlights", "• ran",
                                           "Unresolved", "• essay", "Days in this week", "2025-03-08", "Ran.",
                                           "Raw observations (2) — always kept"}));
    EXPECT_EQ(dump(sheet->observationList()).size(), 2);
    sheet->closeButton()->click();
    EXPECT_FALSE(view->selectedPeriod());
    // The view's state is cleared on the click, but the sheet object may go a little later;
    // waiting keeps periodSheet() from returning the old one below.
    ASSERT_TRUE(waitUntil([&] { return !view->periodSheet(); }));

    // The summary is erased after the list was drawn: its own texts still show, then a line saying it is gone.
    coordinator->summaries().deleteAll();
    ASSERT_TRUE(clickRow(view->list(), rowNamed(view->list(), QStringLiteral("Daily summaries"), QString())));
    sheet = view->periodSheet();
    ASSERT_TRUE(sheet);
    // The expansion also counts as done when nothing was found, which is what lets the busy
    // indicator go away.
    ASSERT_TRUE(waitUntil([&] { return sheet->isExpansionDone(); }));
    // A day starts and ends on the same date. Neither the observations heading nor anything else
    // from the expansion appears.
    EXPECT_EQ(sheet->texts(), (QStringList{"Day: 2025-03-08 → 2025-03-08", "Ran."}));
    EXPECT_TRUE(sheet->busyIndicator()->isHidden());
    EXPECT_FALSE(sheet->missingLabel()->isHidden());
    EXPECT_EQ(sheet->missingLabel()->text(), "Period not found.");
    Q_UNUSED(week);
}
