/*
 * Shows the Canvas connection and three permissions (calendar, reminders, screen), each with a
 * status pill and the controls that fit its current status. Canvas buttons go to
 * ConnectionsCanvas, switches write one settings field, and permission requests run on the
 * coordinator. None of them settles the display itself: the window state and the coordinator's
 * state signal a change, and render() then sets pills, visibility and texts from both. The
 * constructor must build every row before the first render(), which uses them without null checks.
 */
#include "settings/ConnectionsSettingsPage.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "blocks/ControlText.h"
#include "blocks/StatusPill.h"
#include "coordinator/AppCoordinator.h"
#include "integrations/CalendarFolder.h"
#include "settings/ConnectionsCanvas.h"
#include "settings/OneLineLabel.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsWindowState.h"
#include "theme/Theme.h"

namespace {

// The stretch goes in first and the buttons are added after it, so they sit at the right.
// setPill() later inserts the pill at index 0, left of the stretch.
QHBoxLayout* statusRow(QWidget* row)
{
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    return line;
}

// The field is moved into the new block, so callers can create it without a parent. The buddy link
// ties the label to the field it names.
QWidget* labelled(const QString& label, QWidget* field, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    QLabel* name = SettingsStyle::text(label, block);
    name->setBuddy(field);
    lines->addWidget(name);
    field->setParent(block);
    lines->addWidget(field);
    return block;
}

} // namespace

ConnectionsSettingsPage::ConnectionsSettingsPage(SettingsPageContext context, QWidget* parent)
    : SettingsForm(parent), m_context(context)
{
    SettingsWindowState* state = m_context.state;

    SettingsSection* canvas =
        addSection(QStringLiteral("Canvas — courses, deadlines & grades"), QStringLiteral("graduationcap"));
    QWidget* canvasStatus = canvas->addRow(new QWidget);
    m_canvasRow = statusRow(canvasStatus);
    m_sync = new QPushButton(QStringLiteral("Sync now"), canvasStatus);
    m_disconnect = new QPushButton(QStringLiteral("Disconnect"), canvasStatus);
    Theme::markDestructive(m_disconnect);
    m_canvasRow->addWidget(m_sync);
    m_canvasRow->addWidget(m_disconnect);
    // Syncing again takes the same path as connecting. The token field is normally empty by then,
    // so the stored token is kept, but the address is saved again and Canvas sync is switched back
    // on.
    connect(m_sync, &QPushButton::clicked, this, [state] { ConnectionsCanvas::connectCanvas(state); });
    connect(m_disconnect, &QPushButton::clicked, this, [state] { ConnectionsCanvas::disconnectCanvas(state); });

    m_fields = canvas->addRow(new QWidget);
    auto* fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(10);
    m_address = new QLineEdit;
    m_address->setPlaceholderText(QStringLiteral("https://yourschool.instructure.com"));
    m_address->setAccessibleName(QStringLiteral("School Canvas URL"));
    fields->addWidget(labelled(QStringLiteral("School Canvas URL"), m_address, m_fields));
    m_token = new QLineEdit;
    m_token->setEchoMode(QLineEdit::Password);
    m_token->setPlaceholderText(QStringLiteral("Canvas → Account → Settings → New Access Token"));
    m_token->setAccessibleName(QStringLiteral("Access token (keyring)"));
    fields->addWidget(labelled(QStringLiteral("Access token (keyring)"), m_token, m_fields));
    m_connect = new QPushButton(QStringLiteral("Connect"), m_fields);
    fields->addWidget(m_connect, 0, Qt::AlignLeft);
    // `textEdited` fires for the user's typing and not for setText(), so render() can refill the
    // fields without its text coming back here as an edit.
    connect(m_address, &QLineEdit::textEdited, this, [state](const QString& text) { state->editCanvasBaseURL(text); });
    connect(m_token, &QLineEdit::textEdited, this, [this, state](const QString& text) {
        // Assigning this member emits nothing, so render() is called by hand; otherwise the
        // Connect button would not follow the typing.
        state->canvasToken = text;
        render();
    });
    connect(m_connect, &QPushButton::clicked, this, [state] { ConnectionsCanvas::connectCanvas(state); });

    // This block and the address and token fields above are alternatives: render() shows one of
    // them, depending on whether a token is held.
    m_connected = canvas->addRow(new QWidget);
    auto* connectedRows = new QVBoxLayout(m_connected);
    connectedRows->setContentsMargins(0, 0, 0, 0);
    connectedRows->setSpacing(10);
    m_canvasSync =
        addSwitch(m_connected, QStringLiteral("Sync courses & deadlines into memory"), &AppSettings::canvasSyncEnabled);
    m_deadlines =
        addSwitch(m_connected, QStringLiteral("Deadline check-ins"), &AppSettings::canvasDeadlineRemindersEnabled);
    connectedRows->addWidget(m_canvasSync);
    connectedRows->addWidget(m_deadlines);
    auto* lastRow = new QWidget(m_connected);
    auto* lastLine = new QHBoxLayout(lastRow);
    lastLine->setContentsMargins(0, 0, 0, 0);
    QLabel* lastName = SettingsStyle::text(QStringLiteral("Last sync"), lastRow);
    lastName->setWordWrap(false);
    m_lastSync = SettingsStyle::secondaryText(QString(), lastRow);
    m_lastSync->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lastLine->addWidget(lastName);
    lastLine->addWidget(m_lastSync, 1);
    connectedRows->addWidget(lastRow);

    // The result of a connect is one line: a long error must not push the section apart.
    auto* message = new OneLineLabel;
    SettingsStyle::makeCaption(message);
    m_message = message;
    canvas->addRow(message);
    canvas->addCaption(QStringLiteral(
        "Read-only: courses, assignments with due dates, and current grades so the buddy can answer “what's due?”. One "
        "gentle check-in per assignment per day when a deadline is close and nothing is submitted."));

    m_calendar = addPermission(
        QStringLiteral("Calendar"), QStringLiteral("calendar"), [this] { return openCalendarFolder(); },
        [](AppCoordinator* c) { return c->requestCalendarAccess(); }, QStringLiteral("Sync upcoming events"),
        &AppSettings::calendarSyncEnabled,
        QStringLiteral("Read-only: upcoming events so the buddy can answer “what's on my schedule?”. Nothing is ever "
                       "written back."));
    m_reminders = addPermission(
        QStringLiteral("Reminders"), QStringLiteral("checklist"), [this] { return openCalendarFolder(); },
        [](AppCoordinator* c) { return c->requestRemindersAccess(); }, QStringLiteral("Sync incomplete reminders"),
        &AppSettings::remindersSyncEnabled,
        QStringLiteral("Read-only: incomplete reminders so the buddy knows what's due. Nothing is ever written back."));
    // Screen access has no setting to switch, so it passes a null field and gets no check box. It
    // is also the last of the three to be filled, which changeEvent() relies on.
    m_screen = addPermission(
        QStringLiteral("Screen access"), QStringLiteral("camera.viewfinder"),
        [this] { return openSystemSettings(SystemSettingsTopic::screenCapture); },
        [](AppCoordinator* c) { return c->requestScreenCapturePermission(); }, QString(), nullptr,
        QStringLiteral(
            "Used only for the explicit “look at my screen” action: one fresh screenshot, sent to your model, "
            "never saved. Never periodic — Tobbin never watches your screen on its own."));
    finish();

    // Three sources lead to the same render(): the window's own view state, the coordinator's
    // published state, and its settings snapshot. With the page as context object, the connections
    // end when it is destroyed.
    connect(state, &SettingsWindowState::changed, this, [this] { render(); });
    connect(&m_context.coordinator->state(), &CoordinatorState::changed, this, [this] { render(); });
    connect(&m_context.coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { render(); });
    render();
}

// One handler serves every switch, because the pointer to member says which bool of the settings
// to write. The click has already flipped the box, and render() puts it back to the published
// value until the write comes through.
QCheckBox* ConnectionsSettingsPage::addSwitch(QWidget* parent, const QString& title, bool AppSettings::*field)
{
    auto* toggle = new QCheckBox(ControlText::literal(title), parent);
    SettingsWindowState* state = m_context.state;
    // The switch shows the stored value: it settles once the refresh has published the change.
    connect(toggle, &QCheckBox::clicked, this, [this, state, field](bool on) {
        render();
        state->write([field, on](AppSettings& settings) { settings.*field = on; });
    });
    // Registers the pair for render(), which loops over this list; a switch left out would never
    // show its stored value.
    m_switches.append({toggle, field});
    return toggle;
}

// Builds the rows of one permission and returns pointers to those that render() changes later.
// `manage` returns a line to show under the rows, or an empty string when there is nothing to say,
// and `request` is the command behind the Allow button.
ConnectionsSettingsPage::PermissionRows
ConnectionsSettingsPage::addPermission(const QString& title, const QString& symbol, std::function<QString()> manage,
                                       std::function<QCoro::Task<void>(AppCoordinator*)> request,
                                       const QString& switchTitle, bool AppSettings::*field, const QString& help)
{
    SettingsSection* section = addSection(title, symbol);
    PermissionRows rows;
    QWidget* status = section->addRow(new QWidget);
    rows.statusRow = statusRow(status);
    rows.allow = new QPushButton(QStringLiteral("Allow access"), status);
    rows.manage = new QPushButton(QStringLiteral("Manage access"), status);
    rows.statusRow->addWidget(rows.allow);
    rows.statusRow->addWidget(rows.manage);
    // The switch is made without a parent and placed by addRow(). The cast is exact, since
    // addSwitch() has just made that check box.
    if (field)
        rows.toggle = static_cast<QCheckBox*>(section->addRow(addSwitch(nullptr, switchTitle, field)));
    rows.note = section->addCaption(QString());
    rows.note->hide();
    section->addCaption(help);

    connect(rows.allow, &QPushButton::clicked, this, [this, request] { run(request); });
    // Copied out of `rows`, which is a local returned by value: the handler keeps the label's
    // pointer and not a reference to a struct that is gone by the time of the click.
    QLabel* note = rows.note;
    connect(rows.manage, &QPushButton::clicked, this, [manage, note] {
        // Set on every click, so an explanation from a failed attempt disappears once a later one
        // returns an empty line.
        const QString line = manage();
        note->setText(line);
        note->setVisible(!line.isEmpty());
    });
    return rows;
}

// Returns the line for the note under the rows. Without an environment or a launcher it falls back
// to the topic's explanation, so the click still has a visible result.
QString ConnectionsSettingsPage::openSystemSettings(SystemSettingsTopic topic) const
{
    return m_context.environment && m_context.environment->systemSettings
               ? m_context.environment->systemSettings->open(topic)
               : DesktopSystemSettingsLauncher::explanation(topic);
}

QString ConnectionsSettingsPage::openCalendarFolder() const
{
    // The calendars are iCalendar folders on this computer, not an account of the desktop: their folder is where
    // access is managed.
    const CoordinatorContext& coordinator = m_context.coordinator->context();
    const QString folder = CalendarFolder::rootDirectory(coordinator.dataDirectory, coordinator.currentEnvironment());
    // The tests run left to right: a missing folder is never handed to the file manager, and the
    // opener is checked before it is called. If any of them fails, the user is told the path
    // instead.
    const bool opened = QFileInfo(folder).isDir() && m_context.environment && m_context.environment->openFolder &&
                        m_context.environment->openFolder(folder);
    return opened ? QString()
                  : QStringLiteral("Calendars and reminder lists are read from ") + QDir::toNativeSeparators(folder) +
                        QLatin1Char('.');
}

void ConnectionsSettingsPage::run(std::function<QCoro::Task<void>(AppCoordinator*)> command)
{
    runOnCoordinator(m_context.coordinator, std::move(command));
}

// Qt can deliver a palette change while the constructor is still running. m_screen is assigned
// last among the rows, so its status row being set means that everything render() touches exists.
void ConnectionsSettingsPage::changeEvent(QEvent* event)
{
    SettingsForm::changeEvent(event);
    // Built before it joined the window, or the window's theme changed: the pills take the appearance now in effect.
    if (event->type() == QEvent::PaletteChange && m_screen.statusRow)
        render();
}

// Asks for a refresh each time the page is shown, as access may have changed since the last one.
// Whatever the coordinator then publishes reaches the page through the connected signals.
void ConnectionsSettingsPage::showEvent(QShowEvent* event)
{
    SettingsForm::showEvent(event);
    run([](AppCoordinator* c) { return c->refresh(c->context().now()); });
}

// `pill` is a reference to the caller's pointer, null before the first call. render() runs on
// every change, so a pill whose text and appearance still match is kept: "Connected" twice in the
// same theme returns early, while a switch to "Not connected" or to another theme replaces it.
void ConnectionsSettingsPage::setPill(QHBoxLayout* row, StatusPill*& pill, bool on, const QString& onText,
                                      const QString& offText)
{
    const QString text = on ? onText : offText;
    // The pill's colour is resolved for the appearance it was made in: a new appearance makes a new pill.
    const int appearance = int(Theme::appearanceOf(this));
    if (pill && pill->text() == text && pill->property("pillAppearance").toInt() == appearance)
        return;
    const QColor colour =
        on ? ZezerEzudu::success().resolve(Theme::appearanceOf(this)) : SettingsStyle::secondary(this);
    auto* fresh = new StatusPill(text, colour);
    fresh->setTextFormat(Qt::PlainText);
    fresh->setProperty("pillAppearance", appearance);
    if (pill) {
        // replaceWidget() hands back the old layout item, which the caller then owns; it does not
        // delete the widget. Both are deleted here, and the new pill takes the same place in the
        // row.
        delete row->replaceWidget(pill, fresh);
        delete pill;
    } else {
        row->insertWidget(0, fresh);
    }
    // Writes through the reference, so the caller's member no longer points at the deleted pill.
    pill = fresh;
}

// The Allow button and the switch are never shown together: one is for access not yet given, the
// other for access that is. The Manage button is left visible in both cases.
void ConnectionsSettingsPage::renderPermission(PermissionRows& rows, bool granted)
{
    setPill(rows.statusRow, rows.pill, granted, QStringLiteral("Allowed"), QStringLiteral("Not allowed"));
    rows.allow->setVisible(!granted);
    if (rows.toggle)
        rows.toggle->setVisible(granted);
}

void ConnectionsSettingsPage::render()
{
    const SettingsWindowState& state = *m_context.state;
    const CoordinatorState& published = m_context.coordinator->state();
    const AppSettings& settings = published.settingsSnapshot;

    // This follows the token and not the sync flag. During a first connect it is still false, so
    // the fields stay visible with Connect disabled; once the sync ends and a token is found, the
    // page changes over to the connected rows.
    const bool connected = state.hasCanvasToken;
    setPill(m_canvasRow, m_canvasPill, connected, QStringLiteral("Connected"), QStringLiteral("Not connected"));
    m_sync->setVisible(connected);
    m_sync->setText(state.canvasSyncing ? QStringLiteral("Syncing…") : QStringLiteral("Sync now"));
    m_sync->setEnabled(!state.canvasSyncing);
    m_disconnect->setVisible(connected);
    m_disconnect->setEnabled(!state.canvasSyncing);
    m_fields->setVisible(!connected);
    m_connected->setVisible(connected);
    // Written only when different, because setText() moves the cursor to the end. While the user
    // types, field and state already agree, so the cursor stays where it is.
    if (m_address->text() != state.canvasBaseURL)
        m_address->setText(state.canvasBaseURL);
    // The same guard as above. After a successful connect the state's token is empty, and this is
    // what clears the field.
    if (m_token->text() != state.canvasToken)
        m_token->setText(state.canvasToken);
    // Trimming serves only this test: three spaces keep the button off, while a token with a space
    // in front enables it and is passed on unchanged.
    m_connect->setEnabled(!state.canvasSyncing && !state.canvasToken.trimmed().isEmpty());
    m_lastSync->setText(published.canvasStatus.lastStatus);
    m_message->setText(state.canvasMessage);
    m_message->setVisible(!state.canvasMessage.isEmpty());
    // setChecked() does not emit `clicked`, so showing the stored values writes nothing back.
    for (const auto& [toggle, field] : m_switches)
        toggle->setChecked(settings.*field);

    // Any state other than granted, including one where the user has not been asked yet, is shown
    // as not allowed and offers the Allow button.
    renderPermission(m_calendar, published.calendarPermission == PermissionState::granted);
    renderPermission(m_reminders, published.remindersPermission == PermissionState::granted);
    renderPermission(m_screen, published.screenCaptureGranted);
}
