/*
 * Shows what the coordinator remembers as one sectioned list, with buttons to correct, delete,
 * confirm or export it. A CoordinatorState change runs rebuild, which turns the state into row
 * nodes and hands the whole tree to the list. Clicks come back as a model index, and the key of
 * the row, a record id or a section path, leads to the record or command. Commands go to the
 * coordinator and rows are not edited in place, so their effect appears through a later rebuild.
 */
#include "memory/MemoryInspectorView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "blocks/ConfirmationDialog.h"
#include "blocks/FilePanels.h"
#include "blocks/RozudUruzoDozaru.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "meetings/MeetingNotesSheet.h"
#include "meetings/NotesTextStyles.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemoryExport.h"
#include "memory/MemoryFormats.h"
#include "memory/MemoryListModel.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryRows.h"
#include "memory/MemorySheets.h"
#include "memory/MemoryStore.h"
#include "memory/PeriodDetailView.h"
#include "memory/ReferenceSectionView.h"
#include "theme/Theme.h"

namespace {

// These keys name the sections. rowClicked compares the clicked row's parent with them to choose
// which window to open, so a section's heading and that comparison must use the same constant.
const QString kSession = QStringLiteral("session");
const QString kProposals = QStringLiteral("proposals");
const QString kPatterns = QStringLiteral("patterns");
// A prefix, not a whole key: the category's raw value is appended, which gives each category of
// notes its own section.
const QString kNotes = QStringLiteral("notes.");
const QString kReference = QStringLiteral("reference");
const QString kObservations = QStringLiteral("observations");
const QString kMeetings = QStringLiteral("meetings");
const QString kDaily = QStringLiteral("daily");
const QString kWeekly = QStringLiteral("weekly");

using MemoryRows::baseKey;
using MemoryRows::emptyText;
using MemoryRows::findRecord;
using MemoryRows::heading;
using MemoryRows::idKey;

// Makes a childless row with the label on the left and the value in secondary body text on the
// right. It has no buttons and is not marked clickable.
MemoryRowNode labelled(const QString& key, const QString& label, const QString& value)
{
    MemoryRow row;
    row.key = key;
    row.title = label;
    row.trailing = value;
    row.trailingStyle = MemoryRow::TextStyle::body;
    row.trailingSecondary = true;
    return {row, {}};
}

} // namespace

MemoryInspectorView::MemoryInspectorView(AppCoordinator& coordinator, std::shared_ptr<FilePanels> panels,
                                         QWidget* parent)
    : QDialog(parent), m_coordinator(coordinator), m_panels(std::move(panels))
{
    // A caller may pass no panels; the real dialogs then stand in, so later code can use m_panels
    // without a null check.
    if (!m_panels)
        m_panels = std::make_shared<DialogFilePanels>();
    setWindowTitle(QStringLiteral("Memory inspector"));
    setMinimumSize(640, 520);
    resize(720, 640);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 0);
    // Zero only fills the label until the rebuild at the end of the constructor puts in the real
    // estimate.
    m_size = new QLabel(sizeLine(0), this);
    m_size->setFont(NotesTextStyles::caption(font()));
    NotesTextStyles::makeSecondary(m_size);
    m_size->setWordWrap(true);
    header->addWidget(m_size, 1);
    m_export = new QPushButton(QStringLiteral("Export…"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could start an
    // export or, for the next button, the deletion prompt.
    m_export->setAutoDefault(false);
    header->addWidget(m_export);
    m_deleteAll = new QPushButton(QStringLiteral("Delete all memory…"), this);
    m_deleteAll->setAutoDefault(false);
    Theme::markDestructive(m_deleteAll);
    header->addWidget(m_deleteAll);
    m_close = new RozudUruzoDozaru(this);
    header->addWidget(m_close);
    column->addLayout(header);

    m_exportError = new QLabel(this);
    // The message holds a file path and a system error. As plain text, characters such as "<" in
    // them are shown literally and not read as markup.
    m_exportError->setTextFormat(Qt::PlainText);
    m_exportError->setWordWrap(true);
    m_exportError->setContentsMargins(16, 0, 16, 0);
    Theme::bindColor(m_exportError, QPalette::WindowText, ZezerEzudu::error());
    m_exportError->hide();
    column->addWidget(m_exportError);

    m_list = new MemoryListView(this);
    column->addWidget(m_list, 1);

    // A QCoro task starts at once and runs on after the returned object is dropped, so the click
    // handler need not keep it.
    connect(m_export, &QPushButton::clicked, this, [this] { exportMemory(); });
    connect(m_deleteAll, &QPushButton::clicked, this, &MemoryInspectorView::askToDeleteAll);
    connect(m_list, &MemoryListView::buttonClicked, this, &MemoryInspectorView::buttonClicked);
    connect(m_list, &MemoryListView::rowClicked, this, &MemoryInspectorView::rowClicked);
    // Connected before the first rebuild, which needs m_size and m_list to exist already. That
    // direct call fills the window without waiting for a change.
    connect(&m_coordinator.state(), &CoordinatorState::changed, this, &MemoryInspectorView::rebuild);
    rebuild();
}

MemoryInspectorView::~MemoryInspectorView() = default;

MemoryInspectorView* MemoryInspectorView::present(AppCoordinator& coordinator, QWidget* parent,
                                                  std::shared_ptr<FilePanels> panels)
{
    auto* view = new MemoryInspectorView(coordinator, std::move(panels), parent);
    // The window is styled before it is shown. No callback is passed, so nothing here runs when it
    // closes.
    MemorySheets::styleWindow(view, coordinator);
    MemorySheets::present(view, nullptr);
    return view;
}

QString MemoryInspectorView::sizeLine(int estimate)
{
    return QStringLiteral("Resident memory ≈ ") + MemoryFormats::integer(estimate) + QStringLiteral(" tokens (soft ") +
           MemoryFormats::integer(MemoryStore::softTargetTokens) + QStringLiteral(", cap ") +
           MemoryFormats::integer(MemoryStore::hardCapTokens) +
           QStringLiteral(" — cleanup only under real token pressure)");
}

// Show events can come again, for instance after the window was minimised, so the flag limits the
// refresh to the first one. It is set before refresh() so that a show event arriving during the
// call does not start another.
void MemoryInspectorView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_refreshedOnShow)
        return;
    m_refreshedOnShow = true;
    m_coordinator.refresh(m_coordinator.context().now());
}

void MemoryInspectorView::rebuild()
{
    const CoordinatorState& state = m_coordinator.state();
    // The changed signal does not say what changed, so the fields used below are compared with
    // those of the last pass and an unrelated change leaves the list alone. A field read below
    // must also be listed here, or its rows stay stale when it changes alone.
    if (!m_inputs.changed(state.memoryTokenEstimate, state.activeDailySession, state.previousDailySession,
                          state.memoryNotes, state.memoryPatterns, state.meetingRecords, state.tocEntries,
                          state.recentObservations, state.dailySummaries, state.weeklySummaries,
                          state.proposedSections))
        return;
    const LocaleFormatting& formatting = *m_coordinator.context().formatting;
    m_size->setText(sizeLine(state.memoryTokenEstimate));
    QList<MemoryRowNode> sections;

    {
        QList<MemoryRowNode> rows;
        // Without an active session these three rows are left out, but the section still appears
        // because the rollover row is added in every case.
        if (const std::optional<DailySession>& active = state.activeDailySession) {
            rows.append(labelled(QStringLiteral("active"), QStringLiteral("Active since"),
                                 active->dayKey + QLatin1Char(' ') + formatting.time(active->startedAt)));
            rows.append(labelled(QStringLiteral("turns"), QStringLiteral("Turns today"),
                                 MemoryFormats::integer(active->turnCount)));
            // The buffer length is literal text and is not read from the state.
            rows.append(
                labelled(QStringLiteral("buffer"), QStringLiteral("Chat buffer"), QStringLiteral("last 30 turns")));
        }
        const std::optional<DailySession>& previous = state.previousDailySession;
        // A previous day that has no summary yet gets no row.
        if (previous && previous->summary) {
            MemoryRow row;
            row.key = QStringLiteral("previous");
            row.overline = QStringLiteral("Previous day (") + previous->dayKey + QLatin1Char(')');
            row.title = *previous->summary;
            row.titleStyle = MemoryRow::TextStyle::callout;
            rows.append({row, {}});
        }
        MemoryRow rollover;
        rollover.key = QStringLiteral("rollover");
        rollover.buttons = {{QStringLiteral("Start a new session (roll over now)"), newSessionAction}};
        rollover.selectable = false;
        rows.append({rollover, {}});
        sections.append(heading(kSession, QStringLiteral("Daily session"), rows));
    }

    if (!state.proposedSections.isEmpty()) {
        QList<MemoryRowNode> rows;
        for (const ReferenceSectionMeta& section : state.proposedSections) {
            MemoryRow row;
            // The path serves as the key because buttonClicked passes it on to confirmSection or
            // rejectSection, which take a path and not an id.
            row.key = section.path;
            row.title = section.title + QStringLiteral(" — ") + section.path;
            row.lines = {{section.summary}};
            row.buttons = {{QStringLiteral("Confirm"), confirmAction}, {QStringLiteral("Reject"), rejectAction}};
            rows.append({row, {}});
        }
        sections.append(
            heading(kProposals, QStringLiteral("Proposed reference sections (need your confirmation)"), rows));
    }

    if (!state.memoryPatterns.isEmpty()) {
        QList<MemoryRowNode> rows;
        for (const PatternNote& pattern : state.memoryPatterns) {
            MemoryRow row;
            row.key = idKey(pattern.id);
            row.title = pattern.text;
            // Reads like "evidence: 4 · confidence 0.8 · since" followed by the date of the first
            // observation.
            row.lines = {{QStringLiteral("evidence: ") + MemoryFormats::integer(pattern.evidenceCount) +
                          MemoryFormats::separator() + QStringLiteral("confidence ") +
                          MemoryFormats::confidence(pattern.confidence) + MemoryFormats::separator() +
                          QStringLiteral("since ") + MemoryFormats::date(formatting, pattern.firstObservedAt)}};
            row.buttons = {{QStringLiteral("Delete"), deletePatternAction, MemoryRowButton::Style::destructive}};
            rows.append({row, {}});
        }
        sections.append(heading(kPatterns, QStringLiteral("Patterns (synthesized, descriptive only)"), rows));
    }

    // Notes are grouped first and the sections made afterwards. Inside a category they keep the
    // order they have in the state.
    QHash<MemoryCategory, QList<MemoryRowNode>> byCategory;
    for (const MemoryNote& note : state.memoryNotes) {
        // The builder uses just its argument and the formatting. Anything else a note row came to
        // depend on would be unknown to m_noteRows, which is given only the id and the note.
        byCategory[note.category].append(m_noteRows.row(note.id, note, [&formatting](const MemoryNote& n) {
            MemoryRow row;
            row.key = idKey(n.id);
            row.title = n.text;
            row.lines = {{MemoryFormats::joined(
                {MemoryKinds::rawValue(n.kind), MemoryFormats::noteSource(n.source),
                 QStringLiteral("seen ") + MemoryFormats::integer(n.observationCount) + QLatin1Char('x'),
                 MemoryFormats::date(formatting, n.lastObservedAt)})}};
            row.buttons = {{QStringLiteral("Correct"), correctAction},
                           {QStringLiteral("Delete"), deleteNoteAction, MemoryRowButton::Style::destructive}};
            return MemoryRowNode{row, {}};
        }));
    }
    // Ends the pass once all notes have gone through m_noteRows, and also when there were none.
    // The observation and meeting rows follow the same pattern with their own objects.
    m_noteRows.endPass();
    // QHash has no fixed order, so the sections follow the category list instead of the hash. A
    // category without notes gets no heading, and constFind looks it up without inserting an empty
    // entry.
    for (MemoryCategory category : MemoryCategories::allCases()) {
        const auto rows = byCategory.constFind(category);
        if (rows == byCategory.cend() || rows->isEmpty())
            continue;
        sections.append(heading(kNotes + MemoryCategories::rawValue(category),
                                MemoryCategories::displayName(category) + QStringLiteral(" (") +
                                    MemoryFormats::integer(rows->size()) + QLatin1Char(')'),
                                *rows));
    }

    {
        QList<MemoryRowNode> rows;
        // Unlike proposals, patterns and notes, this section stays when it is empty and shows a
        // sentence in place of rows.
        if (state.tocEntries.isEmpty())
            rows.append(emptyText(QStringLiteral("No reference sections yet.")));
        for (const TOCEntry& entry : state.tocEntries) {
            MemoryRow row;
            // rowClicked opens the section by this path, so the key must stay the path and not the
            // title.
            row.key = entry.path;
            row.title = entry.title + QStringLiteral(" (") + MemoryFormats::integer(entry.itemCount) + QLatin1Char(')');
            row.lines = {{entry.path}};
            // An entry that was never updated leaves the right-hand side blank.
            if (entry.lastUpdatedAt)
                row.trailing = MemoryFormats::date(formatting, *entry.lastUpdatedAt);
            row.clickable = true;
            rows.append({row, {}});
        }
        sections.append(
            heading(kReference, QStringLiteral("Reference memory (table of contents — tap to open a section)"), rows));
    }

    {
        QList<MemoryRowNode> rows;
        if (state.recentObservations.isEmpty())
            rows.append(emptyText(
                QStringLiteral("None yet — the librarian records meaningful dated observations as you chat.")));
        for (const DatedObservation& observation : state.recentObservations) {
            rows.append(m_observationRows.row(observation.id, observation, [&formatting](const DatedObservation& o) {
                MemoryRow row;
                row.key = idKey(o.id);
                row.title = o.summary;
                row.lines = {{MemoryFormats::dateTime(formatting, o.occurredAt) + MemoryFormats::separator() +
                              displayName(o.source)}};
                row.expandable = true;
                MemoryRow detail;
                // Every detail row has this same key, so it cannot identify an observation.
                // buttonClicked therefore takes the id from the parent row.
                detail.key = QStringLiteral("detail");
                detail.kind = MemoryRow::Kind::detail;
                detail.selectable = false;
                detail.lineSpacing = 4;
                // Each line is added only when its part exists, so an observation with just a
                // summary opens to the Delete button alone.
                const auto add = [&detail](const QString& text) {
                    detail.lines.append({text, MemoryRowLine::Style::caption, false});
                };
                if (!o.observedFacts.isEmpty())
                    add(QStringLiteral("Facts: ") + o.observedFacts.join(QStringLiteral("; ")));
                // The label marks the inference as unproven, to keep it apart from the observed
                // facts above it.
                if (o.inference)
                    add(QStringLiteral("Inference (not established): ") + *o.inference);
                if (o.uncertainty)
                    add(QStringLiteral("Uncertainty: ") + *o.uncertainty);
                if (!o.tags.isEmpty())
                    add(QStringLiteral("Tags: ") + o.tags.join(QStringLiteral(", ")));
                detail.buttons = {
                    {QStringLiteral("Delete"), deleteObservationAction, MemoryRowButton::Style::destructive}};
                return MemoryRowNode{row, {MemoryRowNode{detail, {}}}};
            }));
        }
        m_observationRows.endPass();
        sections.append(
            heading(kObservations, QStringLiteral("Observations (chronological archive, newest first)"), rows));
    }

    {
        QList<MemoryRowNode> rows;
        if (state.meetingRecords.isEmpty())
            rows.append(emptyText(QStringLiteral("None yet — record a Zoom call from the chat header.")));
        for (const MeetingRecord& record : state.meetingRecords) {
            rows.append(m_meetingRows.row(record.id, record, [&formatting](const MeetingRecord& r) {
                MemoryRow row;
                row.key = idKey(r.id);
                row.title = MemoryFormats::dateTime(formatting, r.startedAt) + MemoryFormats::separator() +
                            MemoryFormats::meetingSourceAndMinutes(r);
                // Only the done status has its own words; any other shows its enum name.
                row.lines = {{r.status == MeetingRecord::Status::done ? QStringLiteral("Notes ready")
                                                                      : Json::enumName(r.status)}};
                row.clickable = true;
                return MemoryRowNode{row, {}};
            }));
        }
        m_meetingRows.endPass();
        sections.append(heading(kMeetings, QStringLiteral("Meeting notes"), rows));
    }

    // Daily and weekly sections share this builder. With week set the title is a range, such as "3
    // Mar → 9 Mar" depending on the locale; otherwise it is the start date alone. The empty text
    // differs because each kind of summary comes about differently.
    const auto periodRows = [&](const QList<PeriodSummary>& periods, const QString& empty, bool week) {
        QList<MemoryRowNode> rows;
        if (periods.isEmpty())
            rows.append(emptyText(empty));
        for (const PeriodSummary& period : periods) {
            MemoryRow row;
            row.key = idKey(period.id);
            row.title = MemoryFormats::date(formatting, period.startDate);
            if (week)
                row.title += QStringLiteral(" → ") + MemoryFormats::date(formatting, period.endDate);
            row.lines = {{period.summary, MemoryRowLine::Style::caption, true, 2}};
            row.clickable = true;
            rows.append({row, {}});
        }
        return rows;
    };
    sections.append(
        heading(kDaily, QStringLiteral("Daily summaries"),
                periodRows(state.dailySummaries, QStringLiteral("Created at each session rollover."), false)));
    sections.append(heading(kWeekly, QStringLiteral("Weekly summaries"),
                            periodRows(state.weeklySummaries,
                                       QStringLiteral("Created once a week of daily summaries exists. Raw "
                                                      "observations are always kept."),
                                       true)));

    // The finished tree is handed over in one call, so the list does not show a half-built state.
    m_list->setRows(sections);
}

void MemoryInspectorView::buttonClicked(const QModelIndex& index, int action)
{
    const MemoryRow* row = m_list->memoryModel()->rowAt(index);
    if (!row)
        return;
    // The key is taken out of the row before any command runs. A command may change the state, and
    // the rebuild that follows replaces the rows this pointer leads into.
    QString key = baseKey(row->key);
    // A detail row's Delete button acts on the observation that owns the row, so its key comes
    // from one level up.
    if (row->kind == MemoryRow::Kind::detail) {
        const MemoryRow* owner = m_list->memoryModel()->rowAt(index.parent());
        if (!owner)
            return;
        key = baseKey(owner->key);
    }
    const CoordinatorState& state = m_coordinator.state();
    switch (action) {
    case newSessionAction:
        m_coordinator.startNewSession();
        break;
    case confirmAction:
        m_coordinator.confirmSection(key);
        break;
    case rejectAction:
        m_coordinator.rejectSection(key);
        break;
    // Patterns and notes are deleted through the same coordinator call, told apart only by id.
    case deletePatternAction:
    case deleteNoteAction:
        m_coordinator.deleteNote(QUuid(key));
        break;
    case correctAction:
        // The note is looked up again in the current state, so a click on one that has since gone
        // opens nothing. Starting a correction closes one that is already open.
        if (const auto note = findRecord(state.memoryNotes, [&](const MemoryNote& n) { return n.id == QUuid(key); }))
            m_correction.start(*note, CorrectNoteSheet::inspectorWording(), this, [this] { saveCorrection(); });
        break;
    case deleteObservationAction:
        m_coordinator.deleteObservation(QUuid(key));
        break;
    default:
        break;
    }
}

void MemoryInspectorView::rowClicked(const QModelIndex& index)
{
    const MemoryRow* row = m_list->memoryModel()->rowAt(index);
    const MemoryRow* section = m_list->memoryModel()->rowAt(index.parent());
    // A click counts only when the row has a section above it, which leaves out the headings
    // themselves.
    if (!row || !section)
        return;
    const QString key = baseKey(row->key);
    const CoordinatorState& state = m_coordinator.state();
    // For a reference row the key is a path, which does not parse as an id and gives a null QUuid.
    // That branch uses the key directly and never this test.
    const auto byID = [id = QUuid(key)](const auto& record) { return record.id == id; };
    if (section->key == kReference) {
        // The lambda holds references to locals of this method, so it may only be run during the
        // open call. The same goes for the three below.
        m_section.open(key, [&] { return new ReferenceSectionView(m_coordinator, key, this); });
    } else if (section->key == kMeetings) {
        if (const auto record = findRecord(state.meetingRecords, byID))
            m_meeting.open(*record, [&] { return new MeetingNotesSheet(*record, this); });
    } else if (section->key == kDaily) {
        if (const auto period = findRecord(state.dailySummaries, byID))
            m_period.open(*period, [&] { return new PeriodDetailView(m_coordinator, *period, this); });
    } else if (section->key == kWeekly) {
        if (const auto period = findRecord(state.weeklySummaries, byID))
            m_period.open(*period, [&] { return new PeriodDetailView(m_coordinator, *period, this); });
    }
}

QCoro::Task<void> MemoryInspectorView::exportMemory()
{
    // The view may be destroyed while the save panel is open. After the wait, members are reached
    // only through this pointer, once it has been checked.
    QPointer<MemoryInspectorView> self(this);
    // The coroutine holds its own share of the panels, so they outlive the view if it goes away
    // during the wait.
    std::shared_ptr<FilePanels> panels = m_panels;
    // An error from an earlier attempt is removed before the new one starts.
    m_exportError->hide();
    const MemoryExport::Outcome outcome = co_await MemoryExport::run(&m_coordinator, panels.get(), this);
    // Success and cancelling both end silently; only a failed write has a message to show.
    if (!self || outcome.kind != MemoryExport::Outcome::Kind::failed)
        co_return;
    self->m_exportError->setText(QStringLiteral("Couldn't export memory to ") + outcome.path + QStringLiteral(": ") +
                                 outcome.error);
    self->m_exportError->show();
}

void MemoryInspectorView::askToDeleteAll()
{
    // One confirmation at a time: while a box is open, another click on the button does nothing.
    if (m_confirmation)
        return;
    m_showDeleteConfirm = true;
    auto* box = new ConfirmationDialog(QStringLiteral("Delete all memory?"),
                                       QStringLiteral("This permanently deletes everything the app remembers about "
                                                      "you: all notes, patterns, reference memory, observations, "
                                                      "summaries, sessions, and chat history. Settings, rules, API "
                                                      "keys, and activity history are kept."),
                                       this);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), ConfirmationDialog::Role::cancel);
    QPushButton* erase = box->addButton(QStringLiteral("Delete all memory"), ConfirmationDialog::Role::destructive);
    // Enter then cancels, so erasing takes a deliberate choice of the other button.
    box->setDefaultButton(cancel);
    m_confirmation = box;
    // The deletion hangs on this button alone; closing the box in another way only resets the flag
    // through the callback below.
    connect(erase, &QPushButton::clicked, this, [this] { m_coordinator.deleteAllMemory(); });
    MemorySheets::present(box, [this] { m_showDeleteConfirm = false; });
}

void MemoryInspectorView::saveCorrection()
{
    // With no correction open there is no id to save under, and reading the empty optional would
    // be undefined.
    if (!m_correction.note())
        return;
    // The command starts first; the editor closes at once, without waiting for the store.
    m_coordinator.correctNote(m_correction.note()->id, m_correction.text());
    // Has to come after correctNote, because close() resets the note that supplies the id.
    m_correction.close();
}
