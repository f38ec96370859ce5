/*
 * Shows what is remembered as one list of sections to read, correct and prune. The constructor
 * fills the list once; after that the coordinator's changed signal runs rebuild, which turns the
 * published state into rows. Clicks come back as an index, whose row key leads to the record:
 * buttons run coordinator commands or open the correction sheet, and row clicks open a detail
 * sheet. The rows are not edited in place, so a change shows once the state reports it.
 */
#include "memory/MemoryReviewView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "blocks/DarorPageTitle.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "meetings/MeetingNotesSheet.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemoryFormats.h"
#include "memory/MemoryListModel.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryRows.h"
#include "memory/MemorySheets.h"
#include "memory/PeriodReviewView.h"
#include "memory/ReferenceSectionReviewView.h"
#include "theme/Theme.h"

namespace {

// Keys of the top-level rows. The list model matches rows by them from one rebuild to the next,
// and rowClicked picks a sheet by them, so they have to stay distinct and steady.
const QString kEmpty = QStringLiteral("empty");
const QString kProposals = QStringLiteral("proposals");
// A prefix: the category's raw value completes it, giving each category a heading key of its own.
const QString kNotes = QStringLiteral("notes.");
const QString kPatterns = QStringLiteral("patterns");
const QString kMeetings = QStringLiteral("meetings");
const QString kConnections = QStringLiteral("connections");
const QString kEarlier = QStringLiteral("earlier");

using MemoryRows::baseKey;
using MemoryRows::findRecord;
using MemoryRows::heading;
using MemoryRows::idKey;

} // namespace

MemoryReviewView::MemoryReviewView(AppCoordinator& coordinator, QWidget* parent)
    : QDialog(parent), m_coordinator(coordinator)
{
    setWindowTitle(QStringLiteral("What Tobbin remembers"));
    setMinimumSize(560, 480);
    resize(640, 620);
    // The theme's palette has the window background as its window colour.
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    auto* title =
        new DarorPageTitle(QStringLiteral("What Tobbin remembers"),
                           QStringLiteral("Review it, correct what's wrong, forget what you don't want kept."), this);
    // One line fits the window's narrowest width; wrapped, the title block would lose its second line.
    title->subtitleLabel()->setWordWrap(false);
    header->addWidget(title, 1);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    header->addWidget(m_done, 0, Qt::AlignTop);
    column->addLayout(header);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    column->addWidget(Theme::divider(this));

    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(12, 10, 12, 12);
    m_list = new MemoryListView(this);
    inset->addWidget(m_list);
    column->addLayout(inset, 1);

    connect(m_list, &MemoryListView::buttonClicked, this, &MemoryReviewView::buttonClicked);
    connect(m_list, &MemoryListView::rowClicked, this, &MemoryReviewView::rowClicked);
    connect(&m_coordinator.state(), &CoordinatorState::changed, this, &MemoryReviewView::rebuild);
    // Comes last, as it writes to m_list; it shows the state already published, without waiting
    // for a change.
    rebuild();
}

MemoryReviewView::~MemoryReviewView() = default;

MemoryReviewView* MemoryReviewView::present(AppCoordinator& coordinator, QWidget* parent)
{
    auto* view = new MemoryReviewView(coordinator, parent);
    MemorySheets::styleWindow(view, coordinator);
    MemorySheets::present(view, nullptr);
    return view;
}

void MemoryReviewView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog hidden and shown again gets another show event; the flag keeps the refresh to the
    // first. Set before the call, it also holds if a show event arrives during the refresh.
    if (m_refreshedOnShow)
        return;
    m_refreshedOnShow = true;
    m_coordinator.refresh(m_coordinator.context().now());
}

void MemoryReviewView::rebuild()
{
    const CoordinatorState& state = m_coordinator.state();
    // Stops here when none of the lists drawn below has changed. A section that reads another
    // field of the state must have that field listed here, or its rows would go stale.
    if (!m_inputs.changed(state.memoryNotes, state.memoryPatterns, state.meetingRecords, state.tocEntries,
                          state.dailySummaries, state.weeklySummaries, state.proposedSections))
        return;
    const LocaleFormatting& formatting = *m_coordinator.context().formatting;
    // Covers the same seven lists as the check above; one left out would let the placeholder
    // appear beside that list's section.
    const bool empty = state.memoryNotes.isEmpty() && state.memoryPatterns.isEmpty() &&
                       state.meetingRecords.isEmpty() && state.tocEntries.isEmpty() && state.dailySummaries.isEmpty() &&
                       state.weeklySummaries.isEmpty() && state.proposedSections.isEmpty();
    QList<MemoryRowNode> sections;

    if (empty) {
        MemoryRow row;
        row.key = kEmpty;
        row.title = QStringLiteral("Nothing yet");
        row.titleStyle = MemoryRow::TextStyle::headline;
        row.lines = {{QStringLiteral("As you chat, Tobbin remembers what matters — your goals, preferences, deadlines, "
                                     "and the things you ask it to keep in mind. It will all show up here."),
                      MemoryRowLine::Style::callout}};
        row.lineSpacing = 6;
        row.padding = 8;
        row.selectable = false;
        sections.append({row, {}});
    }

    if (!state.proposedSections.isEmpty()) {
        QList<MemoryRowNode> rows;
        for (const ReferenceSectionMeta& section : state.proposedSections) {
            MemoryRow row;
            // The path doubles as the row key, and buttonClicked passes it back to the coordinator
            // to keep or decline the section.
            row.key = section.path;
            row.title = section.title;
            row.lines = {{section.summary}};
            row.buttons = {{QStringLiteral("Keep"), keepAction}, {QStringLiteral("No thanks"), declineAction}};
            rows.append({row, {}});
        }
        sections.append(heading(kProposals, QStringLiteral("Tobbin wants to organize something new"), rows));
    }

    // Notes are gathered by category first, each group in the order of the state. The hash has no
    // order of its own, so the loop over allCases decides how the headings follow each other.
    QHash<MemoryCategory, QList<MemoryRowNode>> byCategory;
    for (const MemoryNote& note : state.memoryNotes) {
        // The row is built from the note alone. When the memo hands back the same built node, the
        // model skips it without comparing texts.
        byCategory[note.category].append(m_noteRows.row(note.id, note, [](const MemoryNote& n) {
            MemoryRow row;
            row.key = idKey(n.id);
            row.title = n.text;
            row.buttons = {{QStringLiteral("Correct"), correctAction},
                           {QStringLiteral("Forget"), forgetNoteAction, MemoryRowButton::Style::destructive}};
            return MemoryRowNode{row, {}};
        }));
    }
    m_noteRows.endPass();
    for (MemoryCategory category : MemoryCategories::allCases()) {
        // constFind adds nothing to the hash, and a category without notes gets no heading.
        const auto rows = byCategory.constFind(category);
        if (rows != byCategory.cend() && !rows->isEmpty())
            sections.append(
                heading(kNotes + MemoryCategories::rawValue(category), MemoryCategories::displayName(category), *rows));
    }

    if (!state.memoryPatterns.isEmpty()) {
        QList<MemoryRowNode> rows;
        for (const PatternNote& pattern : state.memoryPatterns) {
            MemoryRow row;
            row.key = idKey(pattern.id);
            row.title = pattern.text;
            row.lines = {{QStringLiteral("first noticed ") + MemoryFormats::date(formatting, pattern.firstObservedAt)}};
            // No Correct button here: buttonClicked looks for the note to correct in memoryNotes,
            // not among the patterns.
            row.buttons = {{QStringLiteral("Forget"), forgetPatternAction, MemoryRowButton::Style::destructive}};
            rows.append({row, {}});
        }
        sections.append(heading(kPatterns, QStringLiteral("Things Tobbin has noticed"), rows));
    }

    if (!state.meetingRecords.isEmpty()) {
        QList<MemoryRowNode> rows;
        for (const MeetingRecord& record : state.meetingRecords) {
            rows.append(m_meetingRows.row(record.id, record, [&formatting](const MeetingRecord& r) {
                MemoryRow row;
                row.key = idKey(r.id);
                row.title = MemoryFormats::meetingSourceAndMinutes(r);
                row.lines = {{MemoryFormats::dateTime(formatting, r.startedAt)}};
                // A finished meeting is the plain case and shows no status; other states are named
                // in the trailing text.
                if (r.status != MeetingRecord::Status::done)
                    row.trailing = Json::enumName(r.status);
                row.clickable = true;
                return MemoryRowNode{row, {}};
            }));
        }
        sections.append(heading(kMeetings, QStringLiteral("Meeting notes"), rows));
    }
    // Outside the if, so the pass ends even when there are no meetings and no row was asked for.
    m_meetingRows.endPass();

    if (!state.tocEntries.isEmpty()) {
        QList<MemoryRowNode> rows;
        for (const TOCEntry& entry : state.tocEntries) {
            MemoryRow row;
            row.key = entry.path;
            row.title = entry.title;
            // An entry titled Inbox with 12 items reads Inbox (12).
            row.titleSuffix = QStringLiteral(" (") + MemoryFormats::integer(entry.itemCount) + QLatin1Char(')');
            row.chevron = true;
            row.clickable = true;
            rows.append({row, {}});
        }
        sections.append(heading(kConnections, QStringLiteral("From your connections"), rows));
    }

    if (!state.weeklySummaries.isEmpty() || !state.dailySummaries.isEmpty()) {
        QList<MemoryRowNode> rows;
        const auto addPeriod = [&](const PeriodSummary& period, const QString& prefix) {
            MemoryRow row;
            // Weeks and days share one section, so the prefix records which list the period came
            // from: w: and the id for a week, d: and the id for a day. rowClicked relies on both
            // prefixes being two characters long.
            row.key = prefix + idKey(period.id);
            row.title = PeriodReviewView::title(period, formatting);
            row.lines = {{period.summary, MemoryRowLine::Style::caption, true, 2}};
            row.clickable = true;
            rows.append({row, {}});
        };
        for (const PeriodSummary& week : state.weeklySummaries)
            addPeriod(week, QStringLiteral("w:"));
        for (const PeriodSummary& day : state.dailySummaries)
            addPeriod(day, QStringLiteral("d:"));
        sections.append(heading(kEarlier, QStringLiteral("Earlier days"), rows));
    }

    m_list->setRows(sections);
}

void MemoryReviewView::buttonClicked(const QModelIndex& index, int action)
{
    const MemoryRow* row = m_list->memoryModel()->rowAt(index);
    if (!row)
        return;
    // A copy, made before any command runs: if a command changes the state at once, rebuild can
    // replace the node that row points into, so row must not be read afterwards.
    const QString key = baseKey(row->key);
    const CoordinatorState& state = m_coordinator.state();
    switch (action) {
    case keepAction:
        m_coordinator.confirmSection(key);
        break;
    case declineAction:
        m_coordinator.rejectSection(key);
        break;
    case correctAction:
        // Looked up in the current state by id; a note no longer there opens no sheet. Saving in
        // the sheet calls back into saveCorrection.
        if (const auto note = findRecord(state.memoryNotes, [&](const MemoryNote& n) { return n.id == QUuid(key); }))
            m_correction.start(*note, CorrectNoteSheet::reviewWording(), this, [this] { saveCorrection(); });
        break;
    case forgetNoteAction:
    case forgetPatternAction:
        // One command serves notes and patterns alike, with the id alone naming the record.
        m_coordinator.deleteNote(QUuid(key));
        break;
    default:
        break;
    }
}

void MemoryReviewView::rowClicked(const QModelIndex& index)
{
    const MemoryRow* row = m_list->memoryModel()->rowAt(index);
    // The section decides what the row's key means. Headings and the placeholder have no parent
    // row, so a click on them ends here.
    const MemoryRow* section = m_list->memoryModel()->rowAt(index.parent());
    if (!row || !section)
        return;
    const QString key = baseKey(row->key);
    const CoordinatorState& state = m_coordinator.state();
    if (section->key == kMeetings) {
        // The lambda that makes the sheet holds locals by reference, so it has to run before this
        // method returns, as in the two cases below.
        if (const auto record =
                findRecord(state.meetingRecords, [&](const MeetingRecord& r) { return r.id == QUuid(key); }))
            m_meeting.open(*record, [&] { return new MeetingNotesSheet(*record, this); });
    } else if (section->key == kConnections) {
        m_section.open(key, [&] { return new ReferenceSectionReviewView(m_coordinator, key, this); });
    } else if (section->key == kEarlier) {
        // Cuts the two-character prefix: w: plus an id leaves the id for QUuid to parse. A key
        // that does not start with w: is searched among the days.
        const QUuid id(key.mid(2));
        const auto match = [&](const PeriodSummary& p) { return p.id == id; };
        const auto period = key.startsWith(QLatin1String("w:")) ? findRecord(state.weeklySummaries, match)
                                                                : findRecord(state.dailySummaries, match);
        if (period)
            m_period.open(*period,
                          [&] { return new PeriodReviewView(*period, *m_coordinator.context().formatting, this); });
    }
}

void MemoryReviewView::saveCorrection()
{
    if (!m_correction.note())
        return;
    // Id and text are copied out first, because the correction they are read from ends with
    // close().
    const QUuid id = m_correction.note()->id;
    const QString text = m_correction.text();
    // The sheet closes at once; the store's work follows.
    m_correction.close();
    m_coordinator.correctNote(id, text);
}
