/*
 * Lays out the privacy controls and keeps them equal to the stored settings, the coordinator's
 * pause state and the window's own draft of the excluded apps. Handlers do not treat a control as
 * the truth: they send a change to the window state or a command to the coordinator, and render()
 * redraws the controls when a change is announced. The excluded-apps text is the exception, since
 * it is edited in the window state first and stored only on request. Memory review and the forget
 * confirmation open as dialogs, each guarded by a flag against a second one.
 */
#include "settings/MemoryPrivacySettingsPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "blocks/ConfirmationDialog.h"
#include "blocks/ControlText.h"
#include "coordinator/AppCoordinator.h"
#include "memory/MemoryReviewView.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsWindowState.h"
#include "theme/Theme.h"

namespace {

QPushButton* destructiveButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(ControlText::literal(title), parent);
    Theme::markDestructive(button);
    return button;
}

// Buttons on the leading side of a row.
QWidget* buttonRow(QPushButton* button)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    button->setParent(row);
    line->addWidget(button);
    line->addStretch(1);
    return row;
}

// A row: the given leading widget, a flexible space, then the buttons.
QWidget* statusRow(QWidget* leading, const QList<QPushButton*>& buttons)
{
    // The leading widget has the only stretch and takes the spare width, which pushes the buttons
    // to the trailing edge at their own size.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    leading->setParent(row);
    line->addWidget(leading, 1);
    for (QPushButton* button : buttons) {
        button->setParent(row);
        line->addWidget(button, 0, Qt::AlignVCenter);
    }
    return row;
}

} // namespace

// One table drives both the building of the boxes and their redraw. Its order is the order on
// screen, and a key is the name under which the choice is stored in actionConfirmations, so
// changing a key would lose sight of choices already stored.
const QList<MemoryPrivacySettingsPage::AskFirst>& MemoryPrivacySettingsPage::askFirstSwitches()
{
    static const QList<AskFirst> switches{
        {QStringLiteral("Ask before adding calendar events"), QStringLiteral("calendar_write")},
        {QStringLiteral("Ask before adding reminders"), QStringLiteral("reminder_write")},
        {QStringLiteral("Ask before changing settings"), QStringLiteral("settings_change")},
    };
    return switches;
}

// Each section is built in display order, and the signals that redraw the page are connected only
// once every control exists, because render() touches nearly all of them without checking.
MemoryPrivacySettingsPage::MemoryPrivacySettingsPage(SettingsPageContext context, QWidget* parent)
    : SettingsForm(parent), m_context(context)
{
    SettingsWindowState* state = m_context.state;

    SettingsSection* memory = addSection(QStringLiteral("Memory"), QStringLiteral("brain"));
    m_memory = new QCheckBox(QStringLiteral("Use memory"));
    // The switch shows the stored value: it settles once the refresh has published the change.
    connect(m_memory, &QCheckBox::clicked, this, [this, state](bool on) {
        // The click has already flipped the box, so it is first put back. With memory stored as
        // on, a click passes false, the box returns to on, and it goes off when the new snapshot
        // arrives. If the change is not stored, the box is already right.
        render();
        state->write([on](AppSettings& settings) { settings.memoryEnabled = on; });
    });
    memory->addRow(m_memory);
    memory->addCaption(QStringLiteral(
        "Tobbin remembers details between chats to make help more personal. Turned off, nothing new is learned and "
        "memories you've already got stay put until you delete them."));
    m_review = new QPushButton(QStringLiteral("What Tobbin remembers…"));
    memory->addRow(buttonRow(m_review));
    connect(m_review, &QPushButton::clicked, this, [this] { presentMemoryReview(); });

    SettingsSection* observation = addSection(QStringLiteral("Observation"), QStringLiteral("eye"));
    m_resume = new QPushButton(QStringLiteral("Resume observation"));
    // The paused row and the watching row are both built here, and render() shows exactly one of
    // them.
    m_pausedRow = observation->addRow(statusRow(SettingsStyle::secondaryText(QStringLiteral("Paused")), {m_resume}));
    m_pauseHour = new QPushButton(QStringLiteral("Pause 1 hour"));
    m_pause = new QPushButton(QStringLiteral("Pause"));
    m_watchingRow = observation->addRow(statusRow(
        SettingsStyle::callout(QStringLiteral("Tobbin notices which apps you use (names only) to power check-ins.")),
        {m_pauseHour, m_pause}));
    connect(m_pauseHour, &QPushButton::clicked, this, [this] {
        // The end time is worked out at the click, from the coordinator's clock, and captured by
        // value so that the command carries a fixed moment.
        const QDateTime until = m_context.coordinator->context().now().addSecs(shortPauseSeconds);
        run([until](AppCoordinator* c) { return c->pauseObservation(until); });
    });
    // An empty optional means the pause is given no end time, unlike the button for one hour.
    connect(m_pause, &QPushButton::clicked, this,
            [this] { run([](AppCoordinator* c) { return c->pauseObservation(std::nullopt); }); });
    connect(m_resume, &QPushButton::clicked, this,
            [this] { run([](AppCoordinator* c) { return c->resumeObservation(); }); });

    SettingsSection* excluded = addSection(QStringLiteral("Excluded apps"), QStringLiteral("eye.slash"));
    m_excluded = new QPlainTextEdit;
    m_excluded->setAccessibleName(QStringLiteral("Excluded apps"));
    m_excluded->setFixedHeight(70);
    // Tab moves on to the next control instead of typing a tab character, so the field can be left
    // by keyboard.
    m_excluded->setTabChangesFocus(true);
    // Filled before textChanged is connected; otherwise this first text would be reported to the
    // window state as an edit.
    m_excluded->setPlainText(state->excludedText);
    // Typing only edits the window's text; the list is stored by "Save list" alone.
    connect(m_excluded, &QPlainTextEdit::textChanged, this,
            [this, state] { state->editExcludedText(m_excluded->toPlainText()); });
    excluded->addRow(m_excluded);
    m_saveList = new QPushButton(QStringLiteral("Save list"));
    excluded->addRow(statusRow(
        SettingsStyle::caption(QStringLiteral("One app ID (its WM_CLASS) per line — these are never captured or "
                                              "screenshot. Password managers are always excluded.")),
        {m_saveList}));
    // No text is passed along: saving relies on every edit having already gone to the window state
    // through editExcludedText().
    connect(m_saveList, &QPushButton::clicked, this, [state] { state->saveExcludedApps(); });

    SettingsSection* askFirst = addSection(QStringLiteral("Ask first"), QStringLiteral("hand.raised"));
    // The boxes are appended in table order, and render() pairs box and entry by index, so the two
    // lists must stay the same length and in the same order.
    for (const AskFirst& entry : askFirstSwitches()) {
        auto* box = new QCheckBox(ControlText::literal(entry.label));
        // A copy for the handler to keep, since the click comes long after this loop has ended.
        const QString key = entry.key;
        // Every turn stores an explicit entry, on as well as off; the entry is never removed.
        connect(box, &QCheckBox::clicked, this, [this, state, key](bool on) {
            render();
            state->write([key, on](AppSettings& settings) { settings.actionConfirmations[key] = on; });
        });
        askFirst->addRow(box);
        m_askFirst.append(box);
    }
    askFirst->addCaption(QStringLiteral(
        "When off, Tobbin does that kind of thing right after suggesting it. Forgetting things always asks."));

    SettingsSection* history = addSection(QStringLiteral("Activity history"), QStringLiteral("clock.arrow.circlepath"));
    m_retention = history->addLabeledRow(QStringLiteral("Kept on this computer"), QString());
    m_deleteHistory = destructiveButton(QStringLiteral("Delete activity history…"), this);
    history->addRow(buttonRow(m_deleteHistory));
    connect(m_deleteHistory, &QPushButton::clicked, this,
            [this] { run([](AppCoordinator* c) { return c->deleteActivityHistory(); }); });

    SettingsSection* stored = addSection(QStringLiteral("Stored information"), QStringLiteral("trash"));
    m_forget = destructiveButton(QStringLiteral("Forget everything…"), this);
    stored->addRow(buttonRow(m_forget));
    connect(m_forget, &QPushButton::clicked, this, [this] { confirmForget(); });
    stored->addCaption(
        QStringLiteral("Permanently deletes everything Tobbin remembers about you and your chat history. "
                       "Settings, rules, and connections are kept."));

    SettingsSection* leaves = addSection(QStringLiteral("What leaves this computer"), QStringLiteral("lock.shield"));
    leaves->addCaption(
        QStringLiteral(
            "Stored only on this computer: activity sessions, chat history, memories, rules, and settings.") +
        QStringLiteral("\n\n") +
        QStringLiteral("Sent to Quillmere cloud when you chat: your messages and the context needed to answer them — "
                       "plus a single screenshot only when you explicitly choose “look at my screen”.") +
        QStringLiteral("\n\n") +
        QStringLiteral("While a meeting recording you started is running, the captured window frames and meeting audio "
                       "go to Quillmere cloud to produce the notes."));
    finish();

    // render() draws on the window state, the coordinator's state and the settings snapshot, and
    // each announces its changes separately. All three lead to the same full redraw, so it does
    // not matter which signal comes first. The direct call then gives the page its first contents.
    connect(state, &SettingsWindowState::changed, this, [this] { render(); });
    connect(&m_context.coordinator->state(), &CoordinatorState::changed, this, [this] { render(); });
    connect(&m_context.coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { render(); });
    render();
}

MemoryReviewView* MemoryPrivacySettingsPage::memoryReview() const
{
    return m_memoryReview;
}

ConfirmationDialog* MemoryPrivacySettingsPage::forgetConfirm() const
{
    return m_forgetConfirm;
}

QPushButton* MemoryPrivacySettingsPage::forgetAction() const
{
    return m_forgetAction;
}

// Sets every control from the current state and may be run any number of times. setChecked() does
// not emit clicked, so redrawing a switch never writes a setting back.
void MemoryPrivacySettingsPage::render()
{
    const CoordinatorState& published = m_context.coordinator->state();
    const AppSettings& settings = published.settingsSnapshot;
    m_memory->setChecked(settings.memoryEnabled);

    m_pausedRow->setVisible(published.isPaused);
    m_watchingRow->setVisible(!published.isPaused);

    const SettingsWindowState& state = *m_context.state;
    // setPlainText() resets the cursor and the undo history, so the text is replaced only when it
    // really differs. Otherwise any published change would throw the cursor to the start while the
    // user is typing.
    if (m_excluded->toPlainText() != state.excludedText) {
        // Without the block, the replacement would come back through textChanged as if the user
        // had typed it.
        const QSignalBlocker quiet(m_excluded);
        m_excluded->setPlainText(state.excludedText);
    }
    // Until the window has loaded its state there is no list to save.
    m_excluded->setReadOnly(!state.hydrated());
    m_saveList->setEnabled(state.hydrated());

    const QList<AskFirst>& switches = askFirstSwitches();
    for (qsizetype i = 0; i < switches.size(); ++i) {
        // A missing entry counts as "ask", so the box is off only for a stored false. With
        // calendar_write stored as false and nothing stored for reminder_write, the first box is
        // off and the second on. The end() test must come first, as there is no value to read from
        // a missing entry.
        const auto entry = settings.actionConfirmations.find(switches.at(i).key);
        m_askFirst.at(i)->setChecked(entry == settings.actionConfirmations.end() || entry->second);
    }

    m_retention->setText(QString::number(settings.activityRetentionDays) + QStringLiteral(" days"));
}

// While the sheet is open, further calls do nothing. The flag is cleared by finished, which a
// dialog emits however it is closed, so the sheet can be opened again afterwards.
void MemoryPrivacySettingsPage::presentMemoryReview()
{
    if (m_showMemoryReview)
        return;
    // The sheet belongs to the page and closes with it; closing it is all that happens.
    m_memoryReview = MemoryReviewView::present(*m_context.coordinator, this);
    m_showMemoryReview = true;
    connect(m_memoryReview, &QDialog::finished, this, [this] { m_showMemoryReview = false; });
}

// Deletes nothing itself: it only opens the question, and the deletion starts from the finished
// handler. A second call while the question is open returns at once.
void MemoryPrivacySettingsPage::confirmForget()
{
    if (m_showForgetConfirm)
        return;
    auto* dialog = new ConfirmationDialog(
        QStringLiteral("Forget everything?"),
        QStringLiteral("This permanently deletes everything Tobbin remembers about you: all notes, patterns, reference "
                       "memory, observations, summaries, sessions, and chat history. Settings, rules, API keys, and "
                       "activity history are kept."),
        this);
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), ConfirmationDialog::Role::cancel);
    QPushButton* forget = dialog->addButton(QStringLiteral("Forget everything"), ConfirmationDialog::Role::destructive);
    // Cancel is the default, so pressing Enter without choosing does not delete anything.
    dialog->setDefaultButton(cancel);
    m_forgetConfirm = dialog;
    m_forgetAction = forget;
    m_showForgetConfirm = true;
    // Connected before present() so that no closing is missed. The handler runs for every way of
    // closing, so it compares the clicked button with the destructive one; Cancel or Escape only
    // clears the flag.
    connect(dialog, &QDialog::finished, this, [this, dialog, forget] {
        m_showForgetConfirm = false;
        if (dialog->clickedButton() == forget)
            run([](AppCoordinator* c) { return c->deleteAllMemory(); });
    });
    dialog->present();
}

// Commands are handed the coordinator as an argument, so the lambdas need not capture the page or
// its members.
void MemoryPrivacySettingsPage::run(std::function<QCoro::Task<void>(AppCoordinator*)> command)
{
    runOnCoordinator(m_context.coordinator, std::move(command));
}

// Asks for fresh state each time the page is shown. The page appears with what it last drew and is
// redrawn when the refresh publishes.
void MemoryPrivacySettingsPage::showEvent(QShowEvent* event)
{
    SettingsForm::showEvent(event);
    run([](AppCoordinator* c) { return c->refresh(c->context().now()); });
}
