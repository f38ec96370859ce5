/*
 * Checks the widgets that present a meeting's notes: the sheet, the card for the transcript, and
 * the text view that draws notes row by row. Two small builders make the records and chunk lists,
 * so a case states only the values it is about. The tests of titles, messages and buttons build a
 * widget straight from a record and read its labels or click it. The last test renders the view to
 * an image and measures dark pixels, because alignment and spacing depend on the final layout and
 * font.
 */
#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <gtest/gtest.h>

#include "blocks/RozudUruzoDozaru.h"
#include "meetings/MeetingNotesCard.h"
#include "meetings/MeetingNotesSheet.h"
#include "meetings/NotesMarkdownText.h"
#include "meetings/NotesSymbolView.h"
#include "support/QtPrinters.h"
#include "theme/Theme.h"

namespace {

// The start time and the application name are fixed, but the id is new on each call, so two
// records built from equal arguments still differ. The name "zoom.us" reaches a title only when
// the target is not recognised.
MeetingRecord meeting(qint64 seconds, const QString& target = QStringLiteral("zoom"),
                      MeetingRecord::Status status = MeetingRecord::Status::done,
                      std::optional<QString> notes = std::nullopt, QList<ChunkNote> chunks = {})
{
    return MeetingRecord(QUuid::createUuid(), QStringLiteral("zoom.us"), std::nullopt,
                         QDateTime(QDate(2025, 3, 14), QTime(18, 5, 9), Qt::UTC), seconds, status, std::move(chunks),
                         std::move(notes), target);
}

// The first `failed` chunks are the failed ones and carry an empty text. Spans adjoin without
// gaps: chunks(5, 2) runs from 0 to 6000 in steps of 1200, with chunks 0 and 1 failed.
QList<ChunkNote> chunks(int total, int failed)
{
    QList<ChunkNote> out;
    for (int i = 0; i < total; ++i)
        out.append(
            ChunkNote{i, i * 1200.0, (i + 1) * 1200.0, i < failed ? QString() : QStringLiteral("- ok"), i < failed});
    return out;
}

} // namespace

TEST(MeetingNotesViews, TitlesNameTheSourceAndTheRoundedMinutes)
{
    struct Case
    {
        qint64 seconds;
        QString target;
        QString title;
    };
    // Minutes round to the nearest with halves going up, and never fall below 1: 89 s is 1.48 and
    // gives 1, 90 s is 1.5 and gives 2. The 150 s case (2.5, giving 3) rules out rounding halves
    // to even, which would give 2. Targets match by exact case, so "Zoom" falls back to the
    // application name just as an empty target does.
    const QList<Case> cases{
        {2520, "zoom", "Notes from Zoom call (42 min)"}, {89, "youtube", "Notes from YouTube video (1 min)"},
        {90, "zoom", "Notes from Zoom call (2 min)"},    {149, "zoom", "Notes from Zoom call (2 min)"},
        {150, "zoom", "Notes from Zoom call (3 min)"},   {0, "zoom", "Notes from Zoom call (1 min)"},
        {-300, "zoom", "Notes from Zoom call (1 min)"},  {600000, "zoom", "Notes from Zoom call (10000 min)"},
        {60, "Zoom", "Notes from zoom.us (1 min)"},      {60, "", "Notes from zoom.us (1 min)"},
    };
    for (const Case& c : cases) {
        const MeetingRecord record = meeting(c.seconds, c.target);
        EXPECT_EQ(MeetingNotesSheet::title(record), c.title) << c.seconds << " " << c.target.toStdString();
        MeetingNotesSheet sheet(record);
        EXPECT_EQ(sheet.titleLabel()->text(), c.title);
        // Both callbacks can be empty here because neither button is clicked.
        MeetingNotesCard card(record, {}, {});
        EXPECT_EQ(card.titleLabel()->text(), c.title);
    }

    // An application name is shown as it is, placeholders and markup included.
    MeetingRecord odd = meeting(60, QStringLiteral("teams"));
    // Chained QString::arg() calls would replace this "%2" with the minutes once the name had been
    // inserted, so the title must be filled in without rescanning the name.
    odd.appName = QStringLiteral("<b>%2</b>");
    EXPECT_EQ(MeetingNotesSheet::title(odd), "Notes from <b>%2</b> (1 min)");
    MeetingNotesSheet sheet(odd);
    // With QLabel's default automatic format the tags could be taken for rich text and vanish from
    // the title.
    EXPECT_EQ(sheet.titleLabel()->textFormat(), Qt::PlainText);
}

TEST(MeetingNotesViews, TheSheetShowsNotesOrWhyThereAreNone)
{
    using Status = MeetingRecord::Status;
    struct Case
    {
        // Added to each failure message, since the loop otherwise gives no hint which case was
        // running.
        const char* name;
        Status status;
        std::optional<QString> notes;
        QList<ChunkNote> chunkNotes;
        // Empty: the notes state.
        QString message;
        // Empty means that the chunk label must not exist at all, not that it exists with an empty
        // text.
        QString chunkLine;
    };
    // The presence of notes decides the state, not the status: a failed meeting with notes still
    // shows them. A missing value and an empty string both count as no notes, while a single space
    // counts as notes. Without notes, the status picks the message, and the chunk line appears
    // only when at least one chunk failed.
    const QList<Case> cases{
        {"recording", Status::recording, std::nullopt, {}, "No notes for this meeting.", ""},
        {"processing", Status::processing, std::nullopt, chunks(2, 0), "No notes for this meeting.", ""},
        {"done without notes", Status::done, std::nullopt, chunks(5, 0), "No notes for this meeting.", ""},
        {"two of five failed", Status::done, std::nullopt, chunks(5, 2), "No notes for this meeting.",
         "2 of 5 chunks failed"},
        {"failed", Status::failed, std::nullopt, chunks(3, 3), "This meeting's notes failed.", "3 of 3 chunks failed"},
        {"empty notes", Status::done, QString(), {}, "No notes for this meeting.", ""},
        {"failed with notes", Status::failed, QStringLiteral("## Topics"), chunks(2, 1), "", ""},
        {"a single space", Status::done, QStringLiteral(" "), {}, "", ""},
    };
    for (const Case& c : cases) {
        MeetingNotesSheet sheet(meeting(600, QStringLiteral("zoom"), c.status, c.notes, c.chunkNotes));
        if (c.message.isEmpty()) {
            ASSERT_TRUE(sheet.notesText()) << c.name;
            // A case with an empty message must have its notes set, or this dereference is
            // undefined.
            EXPECT_EQ(sheet.notesText()->markdown(), *c.notes) << c.name;
            EXPECT_FALSE(sheet.emptyMessageLabel()) << c.name;
            EXPECT_FALSE(sheet.failedChunksLabel()) << c.name << ": the chunk line belongs to the no-notes state";
            continue;
        }
        EXPECT_FALSE(sheet.notesText()) << c.name;
        // A fatal check, because the next line dereferences the pointer; it ends the whole test,
        // so later cases do not run.
        ASSERT_TRUE(sheet.emptyMessageLabel()) << c.name;
        EXPECT_EQ(sheet.emptyMessageLabel()->text(), c.message) << c.name;
        if (c.chunkLine.isEmpty()) {
            EXPECT_FALSE(sheet.failedChunksLabel()) << c.name;
        } else {
            ASSERT_TRUE(sheet.failedChunksLabel()) << c.name;
            EXPECT_EQ(sheet.failedChunksLabel()->text(), c.chunkLine) << c.name;
        }
    }

    MeetingNotesSheet spaced(meeting(60, QStringLiteral("zoom"), Status::done, QStringLiteral(" ")));
    ASSERT_EQ(spaced.notesText()->rowCount(), 1);
    EXPECT_FALSE(spaced.notesText()->rowText(0)) << "a blank row";
}

TEST(MeetingNotesViews, TheSheetClosesWithItsButton)
{
    MeetingNotesSheet sheet(meeting(60));
    EXPECT_GE(sheet.minimumWidth(), 460);
    EXPECT_GE(sheet.minimumHeight(), 420);
    EXPECT_EQ(sheet.sizeHint(), QSize(520, 560));
    EXPECT_FALSE(sheet.startLabel()->text().isEmpty());
    QList<int> finished;
    // Connected before the click, because the signal is sent while the dialog closes. Collecting
    // results in a list also catches a second emission.
    QObject::connect(&sheet, &QDialog::finished, [&](int result) { finished << result; });
    // open() returns at once, unlike exec(), so the test can go on and click the button itself.
    sheet.open();
    ASSERT_TRUE(sheet.isVisible());
    sheet.closeButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(finished, QList<int>{QDialog::Rejected});
}

TEST(MeetingNotesViews, NotesAreDrawnLineByLineAndVerbatim)
{
    // Each source line becomes one row, the blank one included, so the row indexes below are the
    // line indexes of this string.
    NotesMarkdownText text(QStringLiteral("## Topics\n- [00:12] Kickoff\n\n**bold** <i>x</i>"));
    ASSERT_EQ(text.rowCount(), 4);

    QLabel* heading = text.rowText(0);
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), "Topics");
    // Compared with the view's own font rather than a fixed weight, so the check holds for
    // whatever base font is in use.
    EXPECT_GT(heading->font().weight(), text.font().weight());
    EXPECT_EQ(heading->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(text.row(0)->layout()->contentsMargins().top(), 6);

    QLabel* bullet = text.rowText(1);
    ASSERT_TRUE(bullet);
    EXPECT_EQ(bullet->text(), "[00:12] Kickoff");
    EXPECT_TRUE(bullet->textInteractionFlags() & Qt::TextSelectableByMouse);
    QStringList rowTexts;
    // The bullet mark is a label of its own, created before the text. The layout test at the end
    // relies on this: it recognises a bullet row by its two labels and takes the first as the
    // mark.
    for (QLabel* label : text.row(1)->findChildren<QLabel*>())
        rowTexts << label->text();
    EXPECT_EQ(rowTexts, QStringList({"•", "[00:12] Kickoff"}));

    // A blank line still has a row widget, but no text label, so callers of rowText() must expect
    // null.
    EXPECT_FALSE(text.rowText(2));
    EXPECT_EQ(text.row(2)->maximumHeight(), 4);

    QLabel* body = text.rowText(3);
    ASSERT_TRUE(body);
    // Only the marker at the start of a line is interpreted; inline asterisks and tags stay in the
    // text.
    EXPECT_EQ(body->text(), "**bold** <i>x</i>");
    EXPECT_EQ(body->textFormat(), Qt::PlainText);
    EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(MeetingNotesViews, TheCardOffersViewAndDismiss)
{
    int views = 0;
    int dismissals = 0;
    QWidget transcript;
    Theme::setAccent(&transcript, AccentChoice::mint);
    // The transcript owns the card and deletes it at the end of the test. The counters are
    // declared earlier, so they outlive the callbacks that refer to them.
    auto* card = new MeetingNotesCard(
        meeting(2520), [&] { ++views; }, [&] { ++dismissals; }, &transcript);

    EXPECT_EQ(card->titleLabel()->text(), "Notes from Zoom call (42 min)");
    EXPECT_FALSE(card->timeLabel()->text().isEmpty());
    EXPECT_EQ(card->viewButton()->text(), "View notes");
    EXPECT_EQ(card->dismissButton()->toolTip(), "Dismiss");
    EXPECT_EQ(card->dismissButton()->accessibleName(), "Dismiss meeting notes card");
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(0, 0, 64, 0));
    EXPECT_EQ(card->icon()->symbol(), "doc.text");
    // The accent was set on the transcript alone, so this shows that the card takes it from its
    // parent.
    EXPECT_EQ(card->icon()->color(),
              AccentChoices::color(AccentChoice::mint).resolve(Theme::appearanceOf(card->icon())));

    card->viewButton()->click();
    EXPECT_EQ(views, 1);
    // The other counter is checked after each click too, so swapped callbacks would be noticed.
    EXPECT_EQ(dismissals, 0);
    card->dismissButton()->click();
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(views, 1);

    // Actions to the trailing edge of a wide card.
    transcript.resize(700, 120);
    // The transcript has no layout, so the card must be sized by hand; showing it and processing
    // events then settles the button positions.
    card->resize(700, 80);
    transcript.show();
    QCoreApplication::processEvents();
    const int dismissRight = card->dismissButton()->mapTo(card, QPoint(card->dismissButton()->width(), 0)).x();
    // The card's right margin of 64 ends the content at 636; another 40 pixels of slack put the
    // limit at 596.
    EXPECT_GT(dismissRight, 700 - 64 - 40);
}

namespace {

// The rows [top, bottom] of `area` that hold ink (pixels much darker than the light background).
std::pair<int, int> inkRows(const QImage& image, const QRect& area)
{
    // Both stay -1 when the area holds no ink, which the caller checks for.
    int top = -1;
    int bottom = -1;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 110) {
                top = top < 0 ? y : top;
                bottom = y;
                // One dark pixel is enough for a row, so the scan moves on to the next.
                break;
            }
    return {top, bottom};
}

} // namespace

TEST(MeetingNotesViews, BulletsSitOnTheirFirstLineAndSectionsAreEvenlySpaced)
{
    // Each list ends with a different kind of bullet: one that wraps, and one of a single line. Their last lines
    // have no descenders, so the ink of each ends on its baseline.
    NotesMarkdownText text(
        QStringLiteral("## Topics\n- [00:10] Kickoff\n- The state of the release which the team wants to deliver to "
                       "all their clients in the last week of the month\n\n## Decisions\n- Release the beta at "
                       "three\n\n## Action Items\n- [12:30] Ana drafts the release notes"));
    // Fixed black on white keeps the darkness threshold meaningful under any desktop theme.
    QPalette light = text.palette();
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    text.setPalette(light);
    // The height is asked for at the same width, so the wrapped bullet gets all its lines.
    text.resize(420, text.heightForWidth(420));
    text.show();
    QCoreApplication::processEvents();
    const QImage image = text.grab().toImage();
    auto inkOf = [&](QWidget* widget) { return inkRows(image, QRect(widget->mapTo(&text, QPoint()), widget->size())); };

    // The lowest ink of the previous row with text. Blank rows leave it alone, so a gap spans
    // them; "Topics" comes first and is not measured, so the value is set before it is read.
    std::optional<int> lastTextBottom;
    QList<int> sectionGaps;
    for (qsizetype i = 0; i < text.rowCount(); ++i) {
        QLabel* label = text.rowText(i);
        if (!label)
            continue;
        const auto [top, bottom] = inkOf(label);
        ASSERT_GE(top, 0) << "row " << i;
        if (label->text() == "Decisions" || label->text() == "Action Items")
            sectionGaps.append(top - *lastTextBottom);
        if (text.row(i)->findChildren<QLabel*>().size() == 2) {
            const auto [markTop, markBottom] = inkOf(text.row(i)->findChildren<QLabel*>().first());
            const int markMiddle = (markTop + markBottom) / 2;
            EXPECT_GE(markMiddle, top) << label->text().toStdString() << ": the bullet sits above its text";
            // The limit is one line height below the first ink rather than the label's bottom, so
            // a mark far down a wrapped bullet fails.
            EXPECT_LE(markMiddle, top + label->fontMetrics().height()) << label->text().toStdString();
        }
        lastTextBottom = bottom;
    }
    ASSERT_EQ(sectionGaps.size(), 2);
    EXPECT_NEAR(sectionGaps[0], sectionGaps[1], 1) << "the space between sections";
}
