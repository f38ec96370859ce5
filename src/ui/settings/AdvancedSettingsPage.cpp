/*
 * Builds the advanced page once, then fills it from two sources: the coordinator's state for
 * steppers, session and memory, and the window's state for the app data sources. State signals
 * lead to the render methods, which rebuild the source and session rows only when their data
 * differs from the copy last shown. Edits go the other way, as settings writes, source changes or
 * coordinator commands. Folder choice and memory export run as coroutines that can outlast the
 * page, so they check guarded pointers after waiting.
 */
#include "settings/AdvancedSettingsPage.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "blocks/FilePanels.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "integrations/AppDataAccessLogic.h"
#include "meetings/NotesSymbolView.h"
#include "memory/MemoryExport.h"
#include "memory/MemoryInspectorView.h"
#include "settings/AdvancedStepperRow.h"
#include "settings/DiagnosticsSections.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsWindowState.h"
#include "util/Uuids.h"

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

// A bare vertical container without margins. It lets the source and session rows be emptied and
// rebuilt while the buttons beside them in the section stay.
QWidget* column(QWidget* parent)
{
    auto* rows = new QWidget(parent);
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return rows;
}

void clear(QWidget* rows)
{
    // takeAt hands over the layout item but not the widget it manages, so the two are freed
    // separately. Taking index 0 until it returns null empties the layout without any index
    // shifting.
    while (QLayoutItem* item = rows->layout()->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The row may hold the button that was just clicked.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A label over a caption-sized secondary line.
QWidget* twoLines(const QString& first, const QString& second, QWidget* parent, bool captionFirst = false)
{
    auto* block = new QWidget(parent);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    if (captionFirst) {
        lines->addWidget(SettingsStyle::caption(first, block));
        lines->addWidget(SettingsStyle::text(second, block));
    } else {
        // By default the caption goes below, as for a source's name and path; captionFirst puts
        // the small line on top, as for the previous session's day above its summary.
        lines->addWidget(SettingsStyle::text(first, block));
        lines->addWidget(SettingsStyle::caption(second, block));
    }
    return block;
}

// A row added to a shown page is shown now, not when the event loop next runs.
void addShown(QWidget* rows, QWidget* row)
{
    rows->layout()->addWidget(row);
    row->show();
}

QWidget* labeledRow(const QString& label, const QString& value, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel* name = SettingsStyle::text(label, row);
    name->setWordWrap(false);
    QLabel* shown = SettingsStyle::secondaryText(value, row);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(name);
    // The stretch gives the value all the spare width, so it sits against the right edge while the
    // unwrapped name keeps its own width.
    line->addWidget(shown, 1);
    return row;
}

QIcon trashIcon(const QWidget* widget)
{
    return NotesSymbolView::icon(QStringLiteral("trash"), 16, SettingsStyle::error(widget), widget);
}

} // namespace

// The order matters: the constructor makes one stepper per entry and render() pairs them by index.
// The list is static, so references to its entries stay valid for as long as the steppers'
// handlers need them.
const QList<AdvancedSettingsPage::Interval>& AdvancedSettingsPage::intervals()
{
    static const QList<Interval> rows{
        {"Canvas sync: every %1 min", &AppSettings::canvasSyncIntervalMinutes, 15, 360, 15},
        {"Calendar sync: every %1 min", &AppSettings::calendarSyncIntervalMinutes, 15, 360, 15},
        {"Deadline check-ins: due within %1 h", &AppSettings::canvasDeadlineReminderHours, 6, 72, 6},
        {"Cloud sync: every %1 min", &AppSettings::cloudSyncIntervalMinutes, 5, 360, 5},
    };
    return rows;
}

qint64 AdvancedSettingsPage::stepped(const Interval& interval, qint64 shown, int direction)
{
    // A stored value outside the range (a hand-edited file) comes back inside it with the first press.
    const qint64 next = direction > 0 ? shown + interval.step : shown - interval.step;
    // With the range 15 to 360 and step 15, a press down from 15 gives 0 and is held at 15, and a
    // stored 500 pressed up gives 515 and becomes 360. Values are not snapped to multiples of the
    // step: 20 pressed up becomes 35.
    return std::clamp(next, interval.minimum, interval.maximum);
}

QString AdvancedSettingsPage::displayedPath(const QString& rootPath)
{
    return AppDataAccessLogic::expandTilde(rootPath);
}

AdvancedSettingsPage::AdvancedSettingsPage(SettingsPageContext context, QWidget* parent)
    : SettingsForm(parent), m_context(context)
{
    SettingsSection* schedules = addSection(QStringLiteral("Sync schedules"), QStringLiteral("clock"));
    for (const Interval& interval : intervals()) {
        auto* row = new AdvancedStepperRow(QString::fromUtf8(interval.format));
        schedules->addRow(row);
        m_steppers.append(row);
        // Capturing the entry by reference is sound because it lives in the static list of
        // intervals(), not in the loop.
        connect(row, &AdvancedStepperRow::stepRequested, this,
                [this, &interval](int direction) { step(interval, direction); });
    }

    SettingsSection* sources = addSection(QStringLiteral("App data sources"), QStringLiteral("folder"));
    m_sourceRows = sources->addRow(column(nullptr));
    m_addSource = new QPushButton(QStringLiteral("Add custom…"));
    sources->addRow(m_addSource);
    sources->rows()->setAlignment(m_addSource, Qt::AlignLeading);
    connect(m_addSource, &QPushButton::clicked, this, &AdvancedSettingsPage::addCustomSource);
    sources->addCaption(QStringLiteral("Read-only. Contents stay on your computer and are sent to your model only when "
                                       "the assistant answers a question about them. Sources apply the moment you "
                                       "add them."));

    SettingsSection* session = addSection(QStringLiteral("Session"), QStringLiteral("calendar.day.timeline.left"));
    m_sessionRows = session->addRow(column(nullptr));
    m_newSession = new QPushButton(QStringLiteral("Start new session"));
    session->addRow(m_newSession);
    session->rows()->setAlignment(m_newSession, Qt::AlignLeading);
    connect(m_newSession, &QPushButton::clicked, this,
            [this] { run([](AppCoordinator* c) { return c->startNewSession(); }); });

    SettingsSection* memory = addSection(QStringLiteral("Memory internals"), QStringLiteral("internaldrive"));
    // The value starts empty, like the accessibility row's further down; the render() call that
    // ends the constructor fills both.
    m_resident = memory->addLabeledRow(QStringLiteral("Resident memory"), QString());
    auto* buttons = new QWidget;
    auto* buttonLine = new QHBoxLayout(buttons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    m_export = new QPushButton(QStringLiteral("Export memory…"), buttons);
    m_openInspector = new QPushButton(QStringLiteral("Open memory inspector…"), buttons);
    buttonLine->addWidget(m_export);
    buttonLine->addWidget(m_openInspector);
    buttonLine->addStretch(1);
    memory->addRow(buttons);
    m_exportError = SettingsStyle::text(QString());
    QPalette error = m_exportError->palette();
    error.setColor(QPalette::WindowText, SettingsStyle::error(this));
    m_exportError->setPalette(error);
    m_exportError->hide();
    memory->addRow(m_exportError);
    connect(m_export, &QPushButton::clicked, this, [this] { exportMemory(); });
    connect(m_openInspector, &QPushButton::clicked, this, &AdvancedSettingsPage::openInspector);

    SettingsSection* permissions = addSection(QStringLiteral("Permissions detail"), QStringLiteral("hand.raised"));
    permissions->addLabeledRow(QStringLiteral("App activity"),
                               QStringLiteral("always available — frontmost app name and idle time, no permission "
                                              "needed"));
    m_accessibility = permissions->addLabeledRow(QStringLiteral("Accessibility"), QString());
    permissions->addCaption(
        QStringLiteral("Never requested: input monitoring (the global shortcuts Ctrl+Shift+K and Ctrl+Shift+L are "
                       "grabbed through X11 instead), Microphone (not used — meeting audio is captured from system "
                       "audio, not your microphone)."));

    m_diagnostics = new DiagnosticsSections(m_context.coordinator);
    addBlock(m_diagnostics);
    finish();

    // These signals can come often and for unrelated changes. Calling render() each time is cheap
    // for the row lists, because renderSources() and renderSession() return early when their data
    // is unchanged.
    connect(&m_context.coordinator->state(), &CoordinatorState::changed, this, [this] { render(); });
    connect(&m_context.coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { render(); });
    connect(m_context.state, &SettingsWindowState::changed, this, [this] { renderSources(); });
    render();
}

void AdvancedSettingsPage::run(std::function<QCoro::Task<void>(AppCoordinator*)> command)
{
    runOnCoordinator(m_context.coordinator, std::move(command));
}

// Each time the page is shown it asks the coordinator for a refresh at the coordinator's own
// current time. Nothing is redrawn here; the rows follow when the state signals a change.
void AdvancedSettingsPage::showEvent(QShowEvent* event)
{
    SettingsForm::showEvent(event);
    run([](AppCoordinator* c) { return c->refresh(c->context().now()); });
}

void AdvancedSettingsPage::render()
{
    const CoordinatorState& state = m_context.coordinator->state();
    // Reads each entry's field from the snapshot through its member pointer, so a new interval
    // needs only a new line in intervals().
    for (qsizetype i = 0; i < m_steppers.size(); ++i)
        m_steppers.at(i)->setValue(state.settingsSnapshot.*(intervals().at(i).field));
    renderSources();
    renderSession();
    m_resident->setText(QStringLiteral("≈ ") + QString::number(state.memoryTokenEstimate) +
                        QStringLiteral(" tokens (soft 6000, cap 10000)"));
    m_accessibility->setText(state.accessibilityGranted ? QStringLiteral("granted (optional, unused)")
                                                        : QStringLiteral("not granted (optional, never requested)"));
}

// Steps from the coordinator's snapshot, the same value render() shows, rather than from anything
// held in the row.
void AdvancedSettingsPage::step(const Interval& interval, int direction)
{
    const qint64 shown = m_context.coordinator->state().settingsSnapshot.*(interval.field);
    const qint64 value = stepped(interval, shown, direction);
    // At a limit the clamp gives back the same number, such as 360 pressed up, and nothing is
    // written. A stored value beyond the limit differs from the clamped one, so it is written.
    if (value == shown)
        return;
    // Only this field: whatever else changed in the store meanwhile (a chat command) is kept.
    const auto field = interval.field;
    m_context.state->write([field, value](AppSettings& settings) { settings.*field = value; });
}

void AdvancedSettingsPage::renderSources()
{
    const QList<AppDataSource>& sources = m_context.state->appDataSources;
    // The optional tells "nothing rendered yet" from "an empty list was rendered". On the first
    // call it is unset, so even an empty list gets past this check and the empty column is hidden
    // below.
    if (m_shownSources && *m_shownSources == sources)
        return;
    m_shownSources = sources;
    clear(m_sourceRows);
    for (const AppDataSource& source : sources) {
        auto* row = new QWidget(m_sourceRows);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* enabled = new QCheckBox(row);
        enabled->setChecked(source.enabled);
        enabled->setAccessibleName(source.name);
        // The handlers keep the id, not a position or a copy of the source, so they still find the
        // right entry after the list has been edited.
        const QUuid id = source.id;
        // clicked is emitted for the user's presses and not for setChecked, so filling in the box
        // above never writes back.
        connect(enabled, &QCheckBox::clicked, this, [this, id](bool on) {
            SettingsWindowState* state = m_context.state;
            for (const AppDataSource& listed : std::as_const(state->appDataSources)) {
                if (listed.id == id) {
                    // Copies the entry as it is listed now and changes only the enabled flag, so
                    // its other fields keep their current values.
                    AppDataSource changed = listed;
                    changed.enabled = on;
                    state->setAppDataSource(changed);
                    // Leaves the loop at once, since the call above may have changed the list
                    // being walked. If the id is no longer listed, the loop ends without doing
                    // anything.
                    return;
                }
            }
        });
        line->addWidget(enabled, 0, Qt::AlignTop);
        line->addWidget(twoLines(source.name, displayedPath(source.rootPath), row), 1);
        auto* remove = new QToolButton(row);
        remove->setIcon(trashIcon(this));
        remove->setAutoRaise(true);
        remove->setAccessibleName(QStringLiteral("Remove ") + source.name);
        remove->setToolTip(QStringLiteral("Remove"));
        connect(remove, &QToolButton::clicked, this, [this, id] { m_context.state->removeAppDataSource(id); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        addShown(m_sourceRows, row);
    }
    // An empty column is hidden so that it leaves no gap above the add button.
    m_sourceRows->setVisible(!sources.isEmpty());
}

void AdvancedSettingsPage::renderSession()
{
    const CoordinatorState& state = m_context.coordinator->state();
    // The flag is needed because both stored sessions start out empty. With no sessions in the
    // state they would compare equal on the first call, and the empty column would never be
    // hidden.
    if (m_sessionShown && m_shownActive == state.activeDailySession && m_shownPrevious == state.previousDailySession)
        return;
    m_sessionShown = true;
    m_shownActive = state.activeDailySession;
    m_shownPrevious = state.previousDailySession;
    clear(m_sessionRows);
    if (const auto& active = state.activeDailySession) {
        // The formatter is optional; without one the start time is shown in local time as hours
        // and minutes on a 24-hour clock.
        const LocaleFormatting* formatting = m_context.coordinator->context().formatting;
        const QString time = formatting ? formatting->time(active->startedAt)
                                        : active->startedAt.toLocalTime().toString(QStringLiteral("HH:mm"));
        addShown(m_sessionRows, labeledRow(QStringLiteral("Session"),
                                           active->dayKey + QStringLiteral(", started ") + time + dot +
                                               QString::number(active->turnCount) + QStringLiteral(" turns"),
                                           m_sessionRows));
    }
    // A previous session without a summary gets no row, as the summary is the row's main text.
    if (const auto& previous = state.previousDailySession; previous && previous->summary) {
        addShown(m_sessionRows, twoLines(QStringLiteral("Yesterday (") + previous->dayKey + QLatin1Char(')'),
                                         *previous->summary, m_sessionRows, true));
    }
    m_sessionRows->setVisible(m_sessionRows->layout()->count() > 0);
}

// Asks for a folder and appends it as an enabled source, without waiting for the answer.
// Everything the coroutine needs is passed as a parameter: parameters are copied into its frame,
// whereas captures would be lost with the temporary lambda once it first suspends. The shared
// pointer keeps the panels alive while the choice is open.
void AdvancedSettingsPage::addCustomSource()
{
    QPointer<AdvancedSettingsPage> self(this);
    std::shared_ptr<FilePanels> panels = m_context.environment->panels;
    SettingsWindowState* state = m_context.state;
    // The window's state outlives the page: a folder chosen after the page went is still added.
    [](QPointer<AdvancedSettingsPage> self, std::shared_ptr<FilePanels> panels,
       QPointer<SettingsWindowState> state) -> QCoro::Task<void> {
        auto choosing = panels->folder(self, QStringLiteral("Add source"));
        const std::optional<QString> chosen = co_await choosing;
        // Stops when the window's state is gone, the panel gave no folder or the path is empty.
        // The page itself is not checked, since it is not used from here on.
        if (!state || !chosen || chosen->isEmpty())
            co_return;
        AppDataSource source;
        source.id = Uuids::make();
        // cleanPath drops a trailing slash, after which fileName would be empty: "/data/Notes/"
        // becomes "/data/Notes" and is named "Notes". The root path keeps the folder as it was
        // chosen.
        source.name = QFileInfo(QDir::cleanPath(*chosen)).fileName();
        source.rootPath = *chosen;
        source.enabled = true;
        state->appendAppDataSource(source);
    }(self, std::move(panels), QPointer<SettingsWindowState>(state));
}

// The local shared pointer holds the panels for the whole export, because MemoryExport::run
// receives only a raw pointer to them. The previous error is hidden first, so a retry does not run
// beneath an old message.
QCoro::Task<void> AdvancedSettingsPage::exportMemory()
{
    QPointer<AdvancedSettingsPage> self(this);
    std::shared_ptr<FilePanels> panels = m_context.environment->panels;
    m_exportError->hide();
    const MemoryExport::Outcome outcome = co_await MemoryExport::run(m_context.coordinator, panels.get(), this);
    // The page may have been destroyed during the wait, so self is tested before any member is
    // touched, and members are reached through it afterwards. Only a failure has something to
    // show; other outcomes leave the error hidden.
    if (!self || outcome.kind != MemoryExport::Outcome::Kind::failed)
        co_return;
    self->m_exportError->setText(QStringLiteral("Couldn't export memory to ") + outcome.path + QStringLiteral(": ") +
                                 outcome.error);
    self->m_exportError->show();
}

MemoryInspectorView* AdvancedSettingsPage::inspector() const
{
    return m_inspector;
}

// Opens at most one inspector at a time. m_inspector is a guarded pointer that becomes null when
// the dialog is destroyed, and only then can another be opened.
void AdvancedSettingsPage::openInspector()
{
    if (m_inspector)
        return;
    m_showInspector = true;
    m_inspector = MemoryInspectorView::present(*m_context.coordinator, this, m_context.environment->panels);
    // The flag drops as soon as the dialog finishes, which can be before the object is destroyed
    // and m_inspector becomes null.
    connect(m_inspector, &QDialog::finished, this, [this] { m_showInspector = false; });
}
