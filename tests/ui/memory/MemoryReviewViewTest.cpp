/*
 * Tests the review window, which shows stored memory in everyday words with buttons such as Keep
 * and Forget, and the sheets it opens for corrections, meetings, periods and sections. A test
 * fills the stores through the fixture, opens the window, finds rows by heading and title, clicks
 * them and compares the list with expected lines. Closing a sheet clears the view's own state at
 * once, while the sheet object may go later, so tests wait before they rely on its absence.
 * Further tests hold scroll position and selection steady across a refresh and check that markup
 * is displayed as typed.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "meetings/MeetingNotesSheet.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemoryReviewView.h"
#include "memory/PeriodReviewView.h"
#include "memory/ReferenceSectionReviewView.h"
#include "support/QtPrinters.h"
#include "MemoryWindowsFixture.h"

namespace {

class MemoryReviewViewTest : public MemoryWindowsTest
{
protected:
    // Shown, so it asks for its own refresh, as it does when the settings page opens it.
    std::unique_ptr<MemoryReviewView> openWindow()
    {
        auto view = std::make_unique<MemoryReviewView>(*coordinator);
        view->show();
        EXPECT_TRUE(waitUntil([&] { return view->list()->memoryModel()->rowCount() > 0; }));
        refresh();
        // Row positions must be current before a test clicks or measures them, and the layout
        // might otherwise wait for the event loop.
        view->list()->doItemsLayout();
        return view;
    }
};

} // namespace

// The view is built but not shown, so it asks for no refresh of its own and the test decides when
// the stores are published.
TEST_F(MemoryReviewViewTest, WithNothingPublishedOnlyTheEmptyRowShows)
{
    // Before the first refresh every list is empty (even the built-in reference sections are not yet published).
    MemoryReviewView view(*coordinator);
    addObservation(QStringLiteral("observations play no part"));
    EXPECT_EQ(dump(view.list()),
              QStringList{"Nothing yet | As you chat, Tobbin remembers what matters — your goals, preferences, "
                          "deadlines, and the things you ask it to keep in mind. It will all show up here."});

    // Once refreshed, the built-in sections are always there, so the empty row is not.
    refresh();
    EXPECT_FALSE(dump(view.list()).contains(QStringLiteral("Nothing yet")));
    EXPECT_TRUE(dump(view.list()).contains(QStringLiteral("# From your connections")));
}

TEST_F(MemoryReviewViewTest, SectionsShowEveryListInPublishedOrderWithItsTexts)
{
    coordinator->reference().proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"),
                                            QStringLiteral("Routes and gyms."));
    // The last number is the age in minutes. The two preferences are added oldest first with a
    // goal between them, so both the grouping by category and the order by age show in the result.
    addNote(QStringLiteral("Works best in the morning"), MemoryCategory::preferences, 5);
    addNote(QStringLiteral("Finish the thesis"), MemoryCategory::goals, 3);
    addNote(QStringLiteral("Likes tea"), MemoryCategory::preferences, 1);
    addPattern(QStringLiteral("Studies late before deadlines"));
    addMeeting(20, QStringLiteral("zoom"), MeetingRecord::Status::done, 30);
    addMeeting(90, QStringLiteral("youtube"), MeetingRecord::Status::recording, 20);
    // Given its own title, so the row starts with "Teams"; the other two have none and are shown
    // as "Zoom call" and "YouTube video".
    addMeeting(150, QStringLiteral("teams"), MeetingRecord::Status::failed, 10, QStringLiteral("Teams"));
    addItem(QStringLiteral("academics.courses"), QStringLiteral("Biology"));
    addSummary(PeriodType::day, 2, QStringLiteral("A quiet day."));
    addSummary(PeriodType::week, 9, QStringLiteral("A busy week."));
    auto view = openWindow();

    const QStringList all = dump(view->list());
    EXPECT_FALSE(all.contains(QStringLiteral("Nothing yet")));
    QStringList headings;
    for (const QString& line : all)
        if (line.startsWith(QLatin1String("# ")))
            headings.append(line);
    EXPECT_EQ(headings, (QStringList{"# Tobbin wants to organize something new", "# Preferences", "# Goals",
                                     "# History", "# Things Tobbin has noticed", "# Meeting notes",
                                     "# From your connections", "# Earlier days"}));
    EXPECT_EQ(
        dumpSection(view->list(), QStringLiteral("Tobbin wants to organize something new")),
        (QStringList{"# Tobbin wants to organize something new", "  Climbing | Routes and gyms. [Keep] [No thanks]"}));
    // Newest note first within a category, as the store keeps them.
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Preferences")),
              (QStringList{"# Preferences", "  Likes tea [Correct] [Forget]",
                           "  Works best in the morning [Correct] [Forget]"}));
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Things Tobbin has noticed")),
              (QStringList{"# Things Tobbin has noticed",
                           "  Studies late before deadlines | first noticed 2025-03-13 [Forget]"}));
    // Newest first: 10, 20 and 30 minutes before 09:30. Seconds become whole minutes, 150 giving
    // 3, 90 giving 2 and 20 giving 1, and the finished meeting has no status after its time.
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Meeting notes")),
              (QStringList{"# Meeting notes", "  Teams · 3 min | 2025-03-14 09:20 > failed",
                           "  YouTube video · 2 min | 2025-03-14 09:10 > recording",
                           "  Zoom call · 1 min | 2025-03-14 09:00"}));
    const QStringList connections = dumpSection(view->list(), QStringLiteral("From your connections"));
    EXPECT_EQ(connections.size(), 26);
    EXPECT_EQ(connections.value(1), "  Academic policies (0)");
    EXPECT_TRUE(connections.contains(QStringLiteral("  Courses (1)")));
    // The week comes above the day although it began earlier: 9 days back is 2025-03-05, 2 days
    // back is 2025-03-12.
    EXPECT_EQ(dumpSection(view->list(), QStringLiteral("Earlier days")),
              (QStringList{"# Earlier days", "  Week of 2025-03-05 | A busy week.", "  2025-03-12 | A quiet day."}));
}

TEST_F(MemoryReviewViewTest, KeepAndNoThanksDecideAProposedSection)
{
    coordinator->reference().proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"),
                                            QStringLiteral("Routes."));
    coordinator->reference().proposeSection(QStringLiteral("hobbies.chess"), QStringLiteral("Chess"),
                                            QStringLiteral("Openings."));
    auto view = openWindow();
    const QString proposals = QStringLiteral("Tobbin wants to organize something new");

    ASSERT_TRUE(clickButton(view->list(), rowNamed(view->list(), proposals, QStringLiteral("Climbing")),
                            QStringLiteral("Keep")));
    // Waits for the full proposal row to go, as the word Climbing stays in the list: the kept
    // section reappears under the connections with a count of 0.
    ASSERT_TRUE(waitUntil(
        [&] { return !dump(view->list()).contains(QStringLiteral("  Climbing | Routes. [Keep] [No thanks]")); }));
    EXPECT_TRUE(dumpSection(view->list(), QStringLiteral("From your connections")).contains("  Climbing (0)"));

    ASSERT_TRUE(clickButton(view->list(), rowNamed(view->list(), proposals, QStringLiteral("Chess")),
                            QStringLiteral("No thanks")));
    ASSERT_TRUE(waitUntil([&] { return dumpSection(view->list(), proposals).isEmpty(); }));
    EXPECT_FALSE(dump(view->list()).join('\n').contains(QStringLiteral("Chess")));
    EXPECT_FALSE(coordinator->reference().readSection(QStringLiteral("hobbies.chess")));
}

TEST_F(MemoryReviewViewTest, ForgetRemovesANoteOrAPatternAndItsEmptyCategory)
{
    const MemoryNote note = addNote(QStringLiteral("Only goal"), MemoryCategory::goals);
    const PatternNote pattern = addPattern(QStringLiteral("Skips breakfast"));
    auto view = openWindow();

    ASSERT_TRUE(clickButton(view->list(), rowNamed(view->list(), QStringLiteral("Goals"), QStringLiteral("Only goal")),
                            QStringLiteral("Forget")));
    // The goal was the only one of its category, so the heading goes with it and the dump of that
    // section is empty.
    ASSERT_TRUE(waitUntil([&] { return dumpSection(view->list(), QStringLiteral("Goals")).isEmpty(); }));
    ASSERT_TRUE(clickButton(
        view->list(), rowNamed(view->list(), QStringLiteral("Things Tobbin has noticed"), QStringLiteral("Skips")),
        QStringLiteral("Forget")));
    ASSERT_TRUE(
        waitUntil([&] { return dumpSection(view->list(), QStringLiteral("Things Tobbin has noticed")).isEmpty(); }));
    EXPECT_TRUE(coordinator->memory().allPatterns().isEmpty());
    for (const MemoryNote& n : coordinator->memory().allNotes(true))
        EXPECT_NE(n.id, note.id);
}

TEST_F(MemoryReviewViewTest, TheCorrectionSheetSavesOnlyAVisibleTextAndClosesBeforeTheCommand)
{
    struct Case
    {
        QString text;
        bool enabled;
    };
    // Whitespace alone disables saving; whitespace around a visible character does not. The sheet
    // stands alone here, without a window, because the rule is its own.
    for (const Case& c : QList<Case>{{"", false}, {"  \n", false}, {" x ", true}, {"\t\n y\n", true}}) {
        CorrectNoteSheet sheet(CorrectNoteSheet::reviewWording(), QStringLiteral("old"));
        sheet.editor()->setPlainText(c.text);
        EXPECT_EQ(sheet.saveButton()->isEnabled(), c.enabled) << c.text.toStdString();
    }

    const MemoryNote note = addNote(QStringLiteral("Lives in Berlin"), MemoryCategory::history);
    auto view = openWindow();
    const QModelIndex row = rowNamed(view->list(), QStringLiteral("History"), QStringLiteral("Lives"));
    ASSERT_TRUE(clickButton(view->list(), row, QStringLiteral("Correct")));
    CorrectNoteSheet* sheet = view->correctionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLabel()->text(), "Correct this memory");
    EXPECT_EQ(sheet->text(), "Lives in Berlin");
    EXPECT_EQ(view->correctingNote()->id, note.id);

    // An edit survives a refresh of the window underneath (the 20-second tick).
    sheet->editor()->setPlainText(QStringLiteral("  Lives in Hamburg \n"));
    refresh();
    ASSERT_TRUE(view->correctionSheet());
    // The spaces and the line break are still there: the view and the sheet hold the text as
    // typed, and it is trimmed on the way to the store.
    EXPECT_EQ(view->correctionText(), "  Lives in Hamburg \n");
    EXPECT_EQ(sheet->text(), "  Lives in Hamburg \n");

    // The sheet has closed before the store hears of the correction.
    std::optional<QString> textWhenClosed;
    // Notes the stored text at the moment the dialog finishes. Connected before the click, because
    // the sheet closes during it.
    QObject::connect(sheet, &QDialog::finished,
                     [&] { textWhenClosed = coordinator->memory().allNotes(false).first().text; });
    sheet->saveButton()->click();
    // Still the old text, so the sheet did not wait for the store; the correction takes effect
    // once it has closed. The inspector's sheet has the new text stored by then.
    EXPECT_EQ(textWhenClosed, "Lives in Berlin");
    EXPECT_FALSE(view->correctingNote());
    ASSERT_TRUE(waitUntil([&] { return !view->correctionSheet(); }));
    ASSERT_TRUE(waitUntil([&] {
        return dumpSection(view->list(), QStringLiteral("History")).contains("  Lives in Hamburg [Correct] [Forget]");
    }));
    const MemoryNote stored = coordinator->memory().allNotes(false).first();
    // A correction changes more than the words: the note's kind and source now say that the user
    // stated it.
    EXPECT_EQ(stored.kind, MemoryKind::correction);
    EXPECT_EQ(stored.source, MemorySource::explicitUser);
}

TEST_F(MemoryReviewViewTest, CancelEscapeAndTheTitleBarCloseEachClearTheSheetsState)
{
    addNote(QStringLiteral("Plays the cello"), MemoryCategory::misc);
    addMeeting(600, QStringLiteral("zoom"), MeetingRecord::Status::done);
    auto view = openWindow();
    // Used again after the sheet is cancelled. A cancelled correction changes no rows, so the
    // index still points at the note.
    const QModelIndex note = rowNamed(view->list(), QStringLiteral("Misc"), QStringLiteral("Plays"));

    ASSERT_TRUE(clickButton(view->list(), note, QStringLiteral("Correct")));
    view->correctionSheet()->editor()->setPlainText(QStringLiteral("abandoned"));
    view->correctionSheet()->cancelButton()->click();
    EXPECT_FALSE(view->correctingNote());
    ASSERT_TRUE(waitUntil([&] { return !view->correctionSheet(); }));
    EXPECT_EQ(coordinator->memory().allNotes(false).first().text, "Plays the cello");
    // "Correct" fills the editor with the note's current text again.
    ASSERT_TRUE(clickButton(view->list(), note, QStringLiteral("Correct")));
    EXPECT_EQ(view->correctionSheet()->text(), "Plays the cello");
    pressKey(view->correctionSheet(), Qt::Key_Escape);
    EXPECT_FALSE(view->correctingNote());
    ASSERT_TRUE(waitUntil([&] { return !view->correctionSheet(); }));

    ASSERT_TRUE(
        clickRow(view->list(), rowNamed(view->list(), QStringLiteral("Meeting notes"), QStringLiteral("Zoom"))));
    ASSERT_TRUE(view->meetingSheet());
    EXPECT_EQ(view->meetingSheet()->titleLabel()->text(), "Notes from Zoom call (10 min)");
    EXPECT_TRUE(view->selectedMeeting());
    view->meetingSheet()->close();
    EXPECT_FALSE(view->selectedMeeting());

    // With no sheet open, Return is "Done".
    ASSERT_TRUE(waitUntil([&] { return !view->meetingSheet(); }));
    // Return is sent once the sheet is gone and the window has been activated again, so it reaches
    // the Done button and closes the window.
    view->activateWindow();
    pressKey(view->doneButton(), Qt::Key_Return);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(MemoryReviewViewTest, DetailSheetsShowAPeriodAndASectionAndForgetItsItems)
{
    addSummary(PeriodType::week, 7, QStringLiteral("Exam week."), {}, {QStringLiteral("Email the tutor")});
    // The fields are given as due, then course, and the row lists course before due, so their
    // order does not come from the call.
    addItem(QStringLiteral("academics.courses"), QStringLiteral("Biology"),
            {{QStringLiteral("due"), JSONValue::number(3)}, {QStringLiteral("course"), JSONValue::string("Bio")}});
    // Makes Chemistry a minute newer than Biology, which settles the newest-first order expected
    // below.
    clock.advanceSeconds(60);
    addItem(QStringLiteral("academics.courses"), QStringLiteral("Chemistry"));
    auto view = openWindow();

    ASSERT_TRUE(clickRow(view->list(), rowNamed(view->list(), QStringLiteral("Earlier days"), QStringLiteral("Week"))));
    ASSERT_TRUE(view->periodSheet());
    // No highlights: "Still open" follows the summary directly.
    EXPECT_EQ(view->periodSheet()->texts(),
              (QStringList{"Week of 2025-03-07", "Exam week.", "Still open", "• Email the tutor"}));
    view->periodSheet()->close();
    EXPECT_FALSE(view->selectedPeriod());
    ASSERT_TRUE(waitUntil([&] { return !view->periodSheet(); }));

    ASSERT_TRUE(clickRow(view->list(),
                         rowNamed(view->list(), QStringLiteral("From your connections"), QStringLiteral("Courses"))));
    ReferenceSectionReviewView* sheet = view->sectionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(view->selectedSectionPath(), "academics.courses");
    // Checked before the load is waited for and once more after it, so the path must not show as a
    // title in the meantime.
    EXPECT_EQ(sheet->windowTitle(), "Courses") << "the section's title, not its path";
    ASSERT_TRUE(waitUntil([&] { return sheet->isLoaded(); }));
    EXPECT_EQ(sheet->windowTitle(), "Courses");
    EXPECT_TRUE(sheet->busyIndicator()->isHidden());
    EXPECT_EQ(sheet->titleLabel()->text(), "Courses");
    EXPECT_EQ(dump(sheet->list()),
              (QStringList{"Chemistry | Chemistry summary | updated 2025-03-14 [Forget]",
                           "Biology | Biology summary | course: Bio · due: 3 | updated 2025-03-14 [Forget]"}));
    for (const QString& title : {QStringLiteral("Chemistry"), QStringLiteral("Biology")}) {
        // The item at row 0 is taken afresh each time: Chemistry goes first, and Biology then
        // moves up into its place. The title check comes before the click so that the wait looks
        // for the item that was really removed.
        const QModelIndex item = sheet->list()->memoryModel()->index(0, 0);
        ASSERT_EQ(sheet->list()->memoryModel()->rowAt(item)->title, title);
        ASSERT_TRUE(clickButton(sheet->list(), item, QStringLiteral("Forget")));
        ASSERT_TRUE(waitUntil([&] { return !dump(sheet->list()).join('\n').contains(title); }));
    }
    EXPECT_EQ(dump(sheet->list()), QStringList{"Nothing in this section yet."});
    EXPECT_TRUE(dumpSection(view->list(), QStringLiteral("From your connections")).contains("  Courses (0)"));
    pressKey(sheet, Qt::Key_Escape);
    EXPECT_FALSE(view->selectedSectionPath());
}

TEST_F(MemoryReviewViewTest, ASectionThatNoLongerExistsSaysSoInsteadOfLoadingForever)
{
    coordinator->reference().proposeSection(QStringLiteral("hobbies.chess"), QStringLiteral("Chess"), QString());
    // Confirmed, so the section is in the table of contents when the window opens and can still be
    // clicked after it is gone from the store.
    coordinator->reference().confirmSection(QStringLiteral("hobbies.chess"));
    auto view = openWindow();
    // The custom section goes after the list was drawn.
    coordinator->reference().deleteAll();
    ASSERT_TRUE(clickRow(view->list(),
                         rowNamed(view->list(), QStringLiteral("From your connections"), QStringLiteral("Chess"))));
    ReferenceSectionReviewView* sheet = view->sectionSheet();
    ASSERT_TRUE(sheet);
    // Loaded means that the lookup has ended, found or not. The message then takes the place of
    // both the busy indicator and the title.
    ASSERT_TRUE(waitUntil([&] { return sheet->isLoaded(); }));
    EXPECT_TRUE(sheet->busyIndicator()->isHidden());
    EXPECT_FALSE(sheet->missingLabel()->isHidden());
    EXPECT_EQ(sheet->missingLabel()->text(), "Section not found.");
    EXPECT_TRUE(sheet->titleLabel()->isHidden());
}

TEST_F(MemoryReviewViewTest, ARefreshKeepsTheScrollPositionAndTheSelection)
{
    // Note i is 300 - i minutes old, so note 299 is at the top and note 0 at the bottom. The
    // number of notes and their long text make a list several times the height of the window.
    for (int i = 0; i < 300; ++i)
        addNote(QStringLiteral("note %1 with enough words to wrap onto a second line in a narrow window").arg(i),
                MemoryCategory::misc, 300 - i);
    auto view = openWindow();
    view->resize(600, 500);
    view->list()->doItemsLayout();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // Guards the test itself: with too little to scroll, the middle would be near the top and a
    // lost position could go unnoticed.
    ASSERT_GT(bar->maximum(), 2000);
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();
    // A point a little inside the visible area, so this is a row near its top edge. Its title is
    // kept as well, because the row is compared by what it says after the list has changed.
    const QModelIndex first = view->list()->indexAt(QPoint(40, 40));
    ASSERT_TRUE(first.isValid());
    const QString firstTitle = view->list()->memoryModel()->rowAt(first)->title;
    view->list()->setCurrentIndex(first);

    // The 20-second tick with nothing changed.
    clock.advanceSeconds(20);
    refresh();
    // The layout is forced before the position is read, so a jump that the next layout would cause
    // shows now.
    view->list()->doItemsLayout();
    EXPECT_EQ(bar->value(), position);

    // A note further down goes: the rows on screen and the selection stay.
    const QList<MemoryNote> notes = coordinator->memory().allNotes(false);
    // The last note is the oldest, at the very bottom and well below the middle, so nothing above
    // the visible rows changes height.
    QCoro::waitFor(coordinator->deleteNote(notes.last().id));
    view->list()->doItemsLayout();
    EXPECT_EQ(bar->value(), position);
    const QModelIndex still = view->list()->indexAt(QPoint(40, 40));
    EXPECT_EQ(view->list()->memoryModel()->rowAt(still)->title, firstTitle);
    ASSERT_EQ(view->list()->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(view->list()->memoryModel()->rowAt(view->list()->selectionModel()->selectedIndexes().first())->title,
              firstTitle);
}

TEST_F(MemoryReviewViewTest, TextsFromMemoryAreShownAsPlainText)
{
    const QString markup = QStringLiteral("<b>bold</b> <a href=\"x\">link</a>");
    addSummary(PeriodType::day, 1, markup, {markup}, {markup});
    addItem(QStringLiteral("academics.courses"), markup);
    addMeeting(60, QStringLiteral("other"), MeetingRecord::Status::done, 0, markup);
    addNote(markup);
    auto view = openWindow();
    // The list draws its texts itself, as given.
    EXPECT_TRUE(dumpSection(view->list(), QStringLiteral("Misc"))
                    .contains(QStringLiteral("  ") + markup + " [Correct] [Forget]"));

    ASSERT_TRUE(clickRow(view->list(), rowNamed(view->list(), QStringLiteral("Earlier days"), QString())));
    ASSERT_TRUE(view->periodSheet());
    ASSERT_TRUE(clickRow(view->list(),
                         rowNamed(view->list(), QStringLiteral("From your connections"), QStringLiteral("Courses"))));
    ASSERT_TRUE(view->sectionSheet());
    ASSERT_TRUE(waitUntil([&] { return view->sectionSheet()->isLoaded(); }));
    int shown = 0;
    // The casts give the list one element type; without them the two sheet classes would not fit
    // in one initializer list.
    for (QWidget* sheet : {static_cast<QWidget*>(view->periodSheet()), static_cast<QWidget*>(view->sectionSheet())}) {
        for (const QLabel* label : sheet->findChildren<QLabel*>()) {
            if (!label->text().contains(QLatin1String("<b>")))
                continue;
            ++shown;
            // A label guesses its format unless told otherwise and would draw this text as bold
            // with a link.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    // Three labels from the period sheet: summary, highlight and open point. The section's item is
    // drawn by its list and has no label. The count also keeps the test from passing when the loop
    // finds nothing to check.
    EXPECT_EQ(shown, 3);
}
