/*
 * Measures the contrast of the text in the review window, the inspector and the sheets they open,
 * once per theme. Each test seeds one set of records, opens a window and walks through its sheets
 * by clicking rows, while checkLabels and checkRows add measurements to a shared list. Nothing is
 * judged until expectAllPass at the end, so one run names every weak colour. The seed has to come
 * first, as it supplies the rows that are clicked later and sets the theme.
 */
#include <QLabel>

#include "meetings/MeetingNotesSheet.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemoryInspectorView.h"
#include "memory/MemoryReviewView.h"
#include "memory/PeriodDetailView.h"
#include "memory/PeriodReviewView.h"
#include "memory/ReferenceSectionReviewView.h"
#include "memory/ReferenceSectionView.h"
#include "storage/SettingsStore.h"
#include "support/Contrast.h"
#include "support/ScriptedPanels.h"
#include "theme/Theme.h"
#include "MemoryWindowsFixture.h"

namespace {

using Contrast::backgroundBehind;
using Contrast::over;

double contrast(const QColor& text, const QColor& background)
{
    return Contrast::ratio(text, background);
}

// One measured colour pair, stored with its own limit because large headings and chevrons need
// less than ordinary text.
struct Checked
{
    // Names the window and the text in the failure message.
    QString what;
    double ratio;
    double needed;
};

// The parameter is the theme's name, which seed() writes into the settings as it stands.
class MemoryWindowsContrastTest : public MemoryWindowsTest, public ::testing::WithParamInterface<const char*>
{
protected:
    // Writes at least one record for each row the tests click, then the theme, and publishes it
    // all with a single refresh.
    void seed()
    {
        addNote(QStringLiteral("Prefers mornings"), MemoryCategory::preferences);
        // Also adds two evidence notes, but in the history category, so the preferences still hold
        // exactly one note and the inspector's heading reads "Preferences (1)".
        addPattern(QStringLiteral("Checks news after lunch"));
        addObservation(QStringLiteral("Finished the report"), 5, {QStringLiteral("five pages")});
        addItem(QStringLiteral("academics.courses"), QStringLiteral("Biology"), {{"room", JSONValue::number(4)}});
        addMeeting(600, QStringLiteral("zoom"), MeetingRecord::Status::processing);
        // 60 * 24 minutes is one day back, the same day as the summary below, which names this
        // observation as its source.
        const DatedObservation seen = addObservation(QStringLiteral("Went running"), 60 * 24);
        addSummary(PeriodType::day, 1, QStringLiteral("A calm day."), {QStringLiteral("ran")}, {QStringLiteral("call")},
                   {seen.id});
        coordinator->reference().proposeSection(QStringLiteral("hobbies.running"), QStringLiteral("Running"),
                                                QStringLiteral("Races."));
        coordinator->settings().update([](AppSettings& s) { s.themePreference = QString::fromLatin1(GetParam()); });
        refresh();
    }

    // Runs posted events, such as those that follow a palette change or a click, so that colours
    // are read in their final state.
    void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // Every label the window shows, against what is behind it; large headings need 3:1, other text 4.5:1.
    void checkLabels(const QWidget* window, const QString& name)
    {
        ASSERT_TRUE(window);
        // Sizes are judged relative to the application font. With a base of 10 points, a label
        // counts as large from 14 points, or from 11.5 if it is bold.
        const double base = QApplication::font().pointSizeF();
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            // isVisibleTo asks whether the label would show if the window did, so labels hidden on
            // their own or inside a hidden part are left out, as are empty ones.
            if (!label->isVisibleTo(window) || label->text().isEmpty())
                continue;
            const QFont font = label->font();
            const bool large = font.pointSizeF() >= base * 1.4 || (font.bold() && font.pointSizeF() >= base * 1.15);
            // The colour is looked up by the label's own foreground role, so a label set to
            // another role than the usual one is measured in the colour it uses. Forty characters
            // are enough to recognise it.
            m_checked.append({name + QStringLiteral(": ") + label->text().left(40),
                              contrast(label->palette().color(label->foregroundRole()), backgroundBehind(label)),
                              large ? 3.0 : 4.5});
        }
    }

    // The colours a list's rows are drawn in: texts on the list and on a selected row, chevrons (not text) at 3:1,
    // a destructive button's text on the button.
    void checkRows(const MemoryListView* list, const QString& name)
    {
        ASSERT_TRUE(list);
        const MemoryRowDelegate::Colors c = list->rowColors();
        // Lays the selection colour over the list's background first, so a translucent selection
        // is measured as the colour that is seen.
        const QColor selected = over(c.selected, c.background);
        const QColor button = list->palette().color(QPalette::Button);
        m_checked.append({name + QStringLiteral(" rows: text"), contrast(c.text, c.background), 4.5});
        m_checked.append({name + QStringLiteral(" rows: secondary"), contrast(c.secondary, c.background), 4.5});
        m_checked.append({name + QStringLiteral(" selected: text"), contrast(c.text, selected), 4.5});
        m_checked.append({name + QStringLiteral(" selected: secondary"), contrast(c.secondary, selected), 4.5});
        m_checked.append({name + QStringLiteral(" rows: chevron"), contrast(c.chevron, c.background), 3.0});
        m_checked.append({name + QStringLiteral(" rows: destructive"), contrast(c.destructive, button), 4.5});
        m_checked.append({name + QStringLiteral(" rows: button"),
                          contrast(list->palette().color(QPalette::ButtonText), button), 4.5});
    }

    void expectAllPass()
    {
        // Guards against a run that passes because it found hardly anything. checkRows adds 7
        // entries per call, so the review test gets 14 from its two lists and needs at least 12
        // labels; the inspector test gets 21 from three lists and needs at least 5.
        EXPECT_GT(m_checked.size(), 25);
        // EXPECT rather than ASSERT, so that one low ratio does not hide the ones after it.
        for (const Checked& c : m_checked)
            EXPECT_GE(c.ratio, c.needed) << GetParam() << " " << c.what.toStdString();
    }

private:
    // Grows over all windows and sheets of one test. GoogleTest makes a new fixture for each test,
    // so it starts out empty.
    QList<Checked> m_checked;
};

} // namespace

// The windows are made before their theme is applied, and their sheets are windows of their own: every text must
// still come out in the theme's colours, light and dark.
TEST_P(MemoryWindowsContrastTest, EveryTextOfTheReviewWindowAndItsSheetsIsReadable)
{
    seed();
    MemoryReviewView* review = MemoryReviewView::present(*coordinator, nullptr);
    // Refreshes again now that the window exists, then lets the events run before anything is
    // measured.
    refresh();
    settle();
    checkLabels(review, QStringLiteral("review"));
    checkRows(review->list(), QStringLiteral("review"));

    clickButton(review->list(), rowNamed(review->list(), QStringLiteral("Preferences"), QStringLiteral("Prefers")),
                QStringLiteral("Correct"));
    settle();
    checkLabels(review->correctionSheet(), QStringLiteral("correction"));
    // Each sheet is closed before the next row is clicked, so that only one is open at a time.
    review->correctionSheet()->reject();
    settle();

    clickRow(review->list(),
             rowNamed(review->list(), QStringLiteral("From your connections"), QStringLiteral("Courses")));
    // The section is loaded after the click. The sheet's pointer is tested first because it may
    // still be null while waiting.
    ASSERT_TRUE(waitUntil([&] { return review->sectionSheet() && review->sectionSheet()->isLoaded(); }));
    settle();
    checkLabels(review->sectionSheet(), QStringLiteral("section"));
    checkRows(review->sectionSheet()->list(), QStringLiteral("section"));
    review->sectionSheet()->reject();
    settle();

    // Row titles are matched by their beginning, so the year is enough to find the summary of
    // 2025-03-13.
    clickRow(review->list(), rowNamed(review->list(), QStringLiteral("Earlier days"), QStringLiteral("2025")));
    settle();
    checkLabels(review->periodSheet(), QStringLiteral("period"));
    review->periodSheet()->reject();
    settle();

    clickRow(review->list(), rowNamed(review->list(), QStringLiteral("Meeting notes"), QStringLiteral("Zoom")));
    settle();
    checkLabels(review->meetingSheet(), QStringLiteral("meeting"));
    review->meetingSheet()->reject();
    settle();
    expectAllPass();
    review->close();
}

// Follows the same path as the review test, with the inspector's own headings and without a
// meeting sheet. Here the period sheet has a list of observations, whose row colours are measured
// too.
TEST_P(MemoryWindowsContrastTest, EveryTextOfTheInspectorAndItsSheetsIsReadable)
{
    seed();
    MemoryInspectorView* inspector =
        MemoryInspectorView::present(*coordinator, nullptr, std::make_shared<ScriptedPanels>());
    refresh();
    settle();
    checkLabels(inspector, QStringLiteral("inspector"));
    checkRows(inspector->list(), QStringLiteral("inspector"));

    clickButton(inspector->list(),
                rowNamed(inspector->list(), QStringLiteral("Preferences (1)"), QStringLiteral("Prefers")),
                QStringLiteral("Correct"));
    settle();
    checkLabels(inspector->correctionSheet(), QStringLiteral("correction"));
    inspector->correctionSheet()->reject();
    settle();

    // rowNamed compares headings for equality, so this text must match the window's to the last
    // character, including the dash.
    clickRow(inspector->list(),
             rowNamed(inspector->list(), QStringLiteral("Reference memory (table of contents — tap to open a section)"),
                      QStringLiteral("Courses")));
    ASSERT_TRUE(waitUntil([&] { return inspector->sectionSheet() && inspector->sectionSheet()->isLoaded(); }));
    settle();
    checkLabels(inspector->sectionSheet(), QStringLiteral("section"));
    checkRows(inspector->sectionSheet()->list(), QStringLiteral("section"));
    inspector->sectionSheet()->reject();
    settle();

    clickRow(inspector->list(), rowNamed(inspector->list(), QStringLiteral("Daily summaries"), QStringLiteral("2025")));
    // The sheet fills in its details after opening; waiting for that lets its labels and its
    // observation list be measured in their finished state.
    ASSERT_TRUE(waitUntil([&] { return inspector->periodSheet() && inspector->periodSheet()->isExpansionDone(); }));
    settle();
    checkLabels(inspector->periodSheet(), QStringLiteral("period"));
    checkRows(inspector->periodSheet()->observationList(), QStringLiteral("period"));
    inspector->periodSheet()->reject();
    settle();
    expectAllPass();
    inspector->close();
}

// The values double as test name suffixes, so they must consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Themes, MemoryWindowsContrastTest, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
