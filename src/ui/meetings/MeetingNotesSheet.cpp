/*
 * Builds a modal sheet in one of two states, chosen once in the constructor from a copied record.
 * Both share the header with title, start time and close button. Notes that are present and not
 * empty fill a scrolling page, and the constructor returns there; otherwise a centred symbol and
 * message explain their absence. The static functions at the end derive the title from the record
 * without needing a sheet, so other widgets can use them too.
 */
#include "meetings/MeetingNotesSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "blocks/RozudUruzoDozaru.h"
#include "coordinator/SystemLocaleFormatting.h"
#include "meetings/CaptureTarget.h"
#include "meetings/NotesMarkdownText.h"
#include "meetings/NotesSymbolView.h"
#include "meetings/NotesTextStyles.h"
#include "theme/Theme.h"

MeetingNotesSheet::MeetingNotesSheet(const MeetingRecord& record, QWidget* parent) : QDialog(parent), m_record(record)
{
    setModal(true);
    setWindowTitle(title(record));
    setMinimumSize(460, 420);
    // Inside a constructor the virtual call resolves to this class's own sizeHint, so the sheet
    // opens at 520 by 560 even if a subclass overrides it.
    resize(sizeHint());

    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    m_title = new QLabel(title(record), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(NotesTextStyles::headline(font()));
    heading->addWidget(m_title);
    m_start = new QLabel(SystemLocaleFormatting().dateTime(record.startedAt), this);
    m_start->setFont(NotesTextStyles::caption(font()));
    NotesTextStyles::makeSecondary(m_start);
    heading->addWidget(m_start);
    header->addLayout(heading);
    header->addStretch(1);
    m_close = new RozudUruzoDozaru(this);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    column->addWidget(Theme::divider(this));

    // Untrimmed on purpose: notes of a single space are notes.
    if (record.finalNotes && !record.finalNotes->isEmpty()) {
        auto* scroll = new QScrollArea(this);
        // The page follows the viewport's width, so long lines wrap; with the horizontal bar
        // switched off, there would be no bar to reach text that ran past the edge.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto* page = new QWidget(scroll);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        m_notes = new NotesMarkdownText(*record.finalNotes, page);
        pageLayout->addWidget(m_notes);
        // Takes the height left under short notes, so they stay at the top of the page.
        pageLayout->addStretch(1);
        scroll->setWidget(page);
        column->addWidget(scroll, 1);
        // Leaves m_emptyMessage and m_failedChunks null, which is how callers can tell the notes
        // state from the other one.
        return;
    }

    auto* middle = new QVBoxLayout;
    middle->setSpacing(6);
    middle->addWidget(new NotesSymbolView(
                          QStringLiteral("doc.text.magnifyingglass"), QSize(30, 30),
                          [](const QWidget* w) { return NotesTextStyles::secondary(w->palette()); }, this),
                      0, Qt::AlignHCenter);
    // Any status other than failed gets the neutral wording, whether the notes are absent or an
    // empty string.
    m_emptyMessage =
        new QLabel(record.status == MeetingRecord::Status::failed ? QStringLiteral("This meeting's notes failed.")
                                                                  : QStringLiteral("No notes for this meeting."),
                   this);
    NotesTextStyles::makeSecondary(m_emptyMessage);
    middle->addWidget(m_emptyMessage, 0, Qt::AlignHCenter);
    // Counted whatever the record's status is, so the line can also appear under the neutral
    // message. Two failed notes among five read "2 of 5 chunks failed"; with none failed the label
    // is not created.
    const auto failed = std::count_if(record.chunkNotes.begin(), record.chunkNotes.end(),
                                      [](const ChunkNote& note) { return note.failed; });
    if (failed > 0) {
        m_failedChunks =
            new QLabel(QStringLiteral("%1 of %2 chunks failed").arg(failed).arg(record.chunkNotes.size()), this);
        m_failedChunks->setFont(NotesTextStyles::caption(font()));
        NotesTextStyles::makeSecondary(m_failedChunks);
        middle->addWidget(m_failedChunks, 0, Qt::AlignHCenter);
    }
    // Equal stretches above and below, and left and right of the column, keep the message in the
    // centre at any size.
    column->addStretch(1);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(middle);
    centred->addStretch(1);
    column->addLayout(centred);
    column->addStretch(1);
}

QString MeetingNotesSheet::sourceLabel(const MeetingRecord& record)
{
    // A stored target that fromRawValue does not recognise is no error: the application's name is
    // shown instead.
    if (const std::optional<CaptureTarget> target = CaptureTargets::fromRawValue(record.captureTarget))
        return CaptureTargets::displayName(*target);
    return record.appName;
}

qint64 MeetingNotesSheet::minutes(const MeetingRecord& record)
{
    // The division is done in double so that the fraction survives for rounding: 89 s gives 1, 90
    // s gives 1.5 and so 2. The lower bound turns 20 s, which rounds to 0, into 1, and covers zero
    // or negative durations too.
    return std::max<qint64>(1, std::llround(double(record.durationSeconds) / 60.0));
}

QString MeetingNotesSheet::title(const MeetingRecord& record)
{
    // One pass, so a "%" in an application's name is never read as a placeholder.
    return QStringLiteral("Notes from %1 (%2 min)").arg(sourceLabel(record), QString::number(minutes(record)));
}
