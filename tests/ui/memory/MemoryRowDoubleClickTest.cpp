/*
 * Runs one double-click scenario against the memory windows for each entry of a table. An entry
 * writes two records, opens a window and names the button to press; the test sends the mouse
 * events itself, so it can wait for the first click's refresh before the second press goes out.
 * What remains in the stores is then compared with the one record that should be left. Records go
 * straight into the stores, so a window shows them only after a refresh or, for the section sheet,
 * after its own load.
 */
#include <QApplication>
#include <QMouseEvent>

#include <cctype>
#include <functional>
#include <iterator>

#include "memory/MemoryInspectorView.h"
#include "memory/MemoryReviewView.h"
#include "memory/ReferenceSectionView.h"
#include "support/ScriptedPanels.h"
#include "MemoryWindowsFixture.h"

namespace {

void sendMouse(QWidget* target, QEvent::Type type, const QPoint& at)
{
    // Qt's buttons() gives the state after the event, so releasing the only held button reports
    // none, while a press or double click reports the left one as held.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Two records stand in one list, one above the other; the button of the upper one is double-clicked.
struct DoubleClickCase
{
    // Printed by SCOPED_TRACE and also turned into the test's name, so names must still differ
    // once spaces and punctuation have become underscores.
    const char* name;
    // Adds the two records, opens the window and gives its list.
    std::function<MemoryListView*(class MemoryRowDoubleClickTest&)> open;
    // Must equal the heading row's whole title, with its number if it has one. Empty means the
    // list has no headings and the records are top-level rows.
    QString heading;
    QString upper;
    QString button;
    // What memory holds of the two records: "upper" and "lower" each present or not.
    std::function<QStringList(class MemoryRowDoubleClickTest&)> remaining;
    // In sorted order, because the functions behind `remaining` sort what they return.
    QStringList expected;
};

// The table's lambdas are not members, so the using-declarations make the protected helpers they
// call public here. The coordinator stays protected, and the lambdas reach it through the methods
// below.
class MemoryRowDoubleClickTest : public MemoryWindowsTest, public ::testing::WithParamInterface<int>
{
public:
    using MemoryWindowsTest::addItem;
    using MemoryWindowsTest::addNote;
    using MemoryWindowsTest::clock;

    QStringList notesLeft()
    {
        QStringList left;
        for (const MemoryNote& note : coordinator->memory().allNotes(true))
            left.append(note.text);
        left.sort();
        return left;
    }

    // A proposal that has been kept or confirmed no longer counts as proposed, so one press on
    // Alpha should leave just Beta here, and a second action would leave nothing.
    QStringList proposalsLeft()
    {
        QStringList left;
        for (const ReferenceSectionMeta& section : coordinator->reference().proposedSections())
            left.append(section.title);
        left.sort();
        return left;
    }

    // A section that cannot be read gives an empty list, the same as one without items, so losing
    // both courses shows up as a plain mismatch with the expected Biology.
    QStringList itemsLeft()
    {
        QStringList left;
        if (const auto section = coordinator->reference().readSection(QStringLiteral("academics.courses")))
            for (const ReferenceItem& item : section->items)
                left.append(item.title);
        left.sort();
        return left;
    }

    void proposeTwo()
    {
        coordinator->reference().proposeSection(QStringLiteral("hobbies.a"), QStringLiteral("Alpha"),
                                                QStringLiteral("First."));
        coordinator->reference().proposeSection(QStringLiteral("hobbies.b"), QStringLiteral("Beta"),
                                                QStringLiteral("Second."));
    }

    // The refresh comes after show() and publishes what the case has just written. The returned
    // list is used through a bare pointer, so the view is kept in a member for the rest of the
    // test.
    MemoryListView* openReview()
    {
        m_review = std::make_unique<MemoryReviewView>(*coordinator);
        m_review->show();
        refresh();
        return m_review->list();
    }

    MemoryListView* openInspector()
    {
        m_inspector = std::make_unique<MemoryInspectorView>(*coordinator, std::make_shared<ScriptedPanels>());
        m_inspector->show();
        refresh();
        return m_inspector->list();
    }

    // The sheet loads its section by itself, so this waits for isLoaded() instead of refreshing
    // the coordinator. If the load never finished, the row lookup in the test would find nothing
    // and stop there.
    MemoryListView* openReferenceSheet()
    {
        m_sheet = std::make_unique<ReferenceSectionView>(*coordinator, QStringLiteral("academics.courses"));
        m_sheet->show();
        waitUntil([&] { return m_sheet->isLoaded(); });
        return m_sheet->list();
    }

private:
    // The views are built on a reference to the coordinator. Members of a derived class are
    // destroyed before those of its base, so the views go first.
    std::unique_ptr<MemoryReviewView> m_review;
    std::unique_ptr<MemoryInspectorView> m_inspector;
    std::unique_ptr<ReferenceSectionView> m_sheet;
};

// With a heading, rowNamed() accepts a title that merely starts with the text. Without one,
// top-level rows are compared for equality. If nothing matches, the index is invalid.
QModelIndex firstRowOf(MemoryListView* list, const QString& heading, const QString& title)
{
    if (heading.isEmpty()) {
        const MemoryListModel* model = list->memoryModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->rowAt(model->index(r, 0))->title == title)
                return model->index(r, 0);
        return {};
    }
    return rowNamed(list, heading, title);
}

const auto notes = [](MemoryRowDoubleClickTest& t) { return t.notesLeft(); };
// The notes lie five minutes apart, so their order does not hang on equal times; the cases expect
// the newer one on top.
const auto twoNotes = [](MemoryRowDoubleClickTest& t) {
    t.addNote(QStringLiteral("Older goal"), MemoryCategory::goals, 5);
    t.addNote(QStringLiteral("Newer goal"), MemoryCategory::goals, 0);
};
// The test parameter is an index into this table. In each entry `upper` is the record pressed and
// `expected` holds the other one.
const DoubleClickCase cases[] = {
    {"review keeps a proposed section",
     [](MemoryRowDoubleClickTest& t) {
         t.proposeTwo();
         return t.openReview();
     },
     QStringLiteral("Tobbin wants to organize something new"),
     QStringLiteral("Alpha"),
     QStringLiteral("Keep"),
     [](MemoryRowDoubleClickTest& t) { return t.proposalsLeft(); },
     {QStringLiteral("Beta")}},
    {"review forgets a note",
     [](MemoryRowDoubleClickTest& t) {
         twoNotes(t);
         return t.openReview();
     },
     QStringLiteral("Goals"),
     QStringLiteral("Newer goal"),
     QStringLiteral("Forget"),
     notes,
     {QStringLiteral("Older goal")}},
    {"inspector deletes a note",
     [](MemoryRowDoubleClickTest& t) {
         // The inspector's heading carries a number, so adding a third goal to twoNotes would mean
         // changing "Goals (2)" below as well.
         twoNotes(t);
         return t.openInspector();
     },
     QStringLiteral("Goals (2)"),
     QStringLiteral("Newer goal"),
     QStringLiteral("Delete"),
     notes,
     {QStringLiteral("Older goal")}},
    {"inspector confirms a proposed section",
     [](MemoryRowDoubleClickTest& t) {
         t.proposeTwo();
         return t.openInspector();
     },
     QStringLiteral("Proposed reference sections (need your confirmation)"),
     QStringLiteral("Alpha"),
     QStringLiteral("Confirm"),
     [](MemoryRowDoubleClickTest& t) { return t.proposalsLeft(); },
     {QStringLiteral("Beta")}},
    {"inspector's section sheet deletes an item",
     [](MemoryRowDoubleClickTest& t) {
         t.addItem(QStringLiteral("academics.courses"), QStringLiteral("Biology"));
         // addItem stamps items with the clock's current time. Without this step both courses
         // would carry the same time, and Chemistry could not count as the newer one.
         t.clock.advanceSeconds(60);
         t.addItem(QStringLiteral("academics.courses"), QStringLiteral("Chemistry"));
         return t.openReferenceSheet();
     },
     QString(),
     QStringLiteral("Chemistry"),
     QStringLiteral("Delete"),
     [](MemoryRowDoubleClickTest& t) { return t.itemsLeft(); },
     {QStringLiteral("Biology")}},
};

} // namespace

// A double click on a row's button is one action on the record it was pressed on. The first click's command and
// refresh run before the second press arrives, and move the next record up under the pointer; that second press
// must not act on it.
TEST_P(MemoryRowDoubleClickTest, ADoubleClickActsOnceOnThePressedRecordOnly)
{
    const DoubleClickCase& c = cases[GetParam()];
    SCOPED_TRACE(c.name);
    MemoryListView* list = c.open(*this);
    // Lays the rows out now instead of on a later pass of the event loop, so that scrolling works
    // with real positions.
    list->doItemsLayout();
    const QModelIndex upper = firstRowOf(list, c.heading, c.upper);
    ASSERT_TRUE(upper.isValid());
    list->scrollTo(upper);
    list->doItemsLayout();
    // Taken after the scroll and the second layout, since the rectangle is in viewport
    // coordinates. The same point serves both clicks, whatever row lies under it by then.
    const QPoint at = list->buttonRect(upper, c.button).center();
    // A default QRect runs from 0 to -1, and its centre (0 + -1) / 2 truncates to 0, so an empty
    // result for the button gives the null point and ends the test here.
    ASSERT_FALSE(at.isNull());
    const QStringList before = dump(list);

    // The first click acts; its refresh rebuilds the list before the second press of the double click arrives.
    sendMouse(list->viewport(), QEvent::MouseButtonPress, at);
    sendMouse(list->viewport(), QEvent::MouseButtonRelease, at);
    // A changed dump is the sign that the command and its refresh have reached the list. From here
    // on `upper` may be stale and is not used again.
    ASSERT_TRUE(waitUntil([&] { return dump(list) != before; }));
    // Puts the remaining rows in their new places, so the second press meets the record that moved
    // up.
    list->doItemsLayout();
    // Qt hands a widget the second press of a double click as a double-click event.
    sendMouse(list->viewport(), QEvent::MouseButtonDblClick, at);
    sendMouse(list->viewport(), QEvent::MouseButtonRelease, at);
    // Gives a wrongly started second command time to run, so that it would show in the stores when
    // they are read.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    refresh();
    EXPECT_EQ(c.remaining(*this), c.expected);
}

// Range leaves out its end, so five entries give the parameters 0 to 4, and a new table entry is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(WindowsAndActions, MemoryRowDoubleClickTest, ::testing::Range(0, int(std::size(cases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = cases[info.param].name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names: "review forgets a note" becomes "review_forgets_a_note". The
                             // cast is needed because isalnum is undefined for negative char
                             // values.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });
