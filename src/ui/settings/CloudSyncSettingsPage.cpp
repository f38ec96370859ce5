#include "settings/CloudSyncSettingsPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

#include "coordinator/AppCoordinator.h"
#include "settings/OneLineLabel.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsWindowState.h"

CloudSyncSettingsPage::CloudSyncSettingsPage(SettingsPageContext context, QWidget* parent)
    : SettingsForm(parent), m_context(context)
{
    SettingsWindowState* state = m_context.state;
    SettingsSection* section =
        addSection(QStringLiteral("Sync between computers"), QStringLiteral("arrow.triangle.2.circlepath"));
    m_switch = new QCheckBox(QStringLiteral("Keep my computers in sync"));
    // The switch shows the stored value; turning it on starts no pass, the poll does when one is due.
    connect(m_switch, &QCheckBox::clicked, this, [this, state](bool on) {
        render();
        state->write([on](AppSettings& settings) { settings.cloudSyncEnabled = on; });
    });
    section->addRow(m_switch);

    m_details = new QWidget;
    auto* column = new QVBoxLayout(m_details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_syncNow = new QPushButton(QStringLiteral("Sync now"), m_details);
    // Its own width, also while no line stands beside it.
    m_syncNow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // One line beside the button, however long the result: the row keeps its height and the button its place.
    m_message = new OneLineLabel(m_details);
    SettingsStyle::makeCaption(m_message);
    row->addWidget(m_syncNow, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_message, 1);
    column->addLayout(row);
    column->addWidget(SettingsStyle::caption(
        QStringLiteral("Sync mirrors this computer's state — never your cloud access key — so a second computer picks "
                       "up where this one left off."),
        m_details));
    section->addRow(m_details);
    connect(m_syncNow, &QPushButton::clicked, this, [this] { syncNow(); });
    finish();

    connect(state, &SettingsWindowState::changed, this, [this] { render(); });
    connect(&m_context.coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { render(); });
    render();
}

void CloudSyncSettingsPage::render()
{
    const SettingsWindowState& state = *m_context.state;
    const bool enabled = m_context.coordinator->state().settingsSnapshot.cloudSyncEnabled;
    m_switch->setChecked(enabled);
    m_details->setVisible(enabled);
    m_syncNow->setText(state.cloudSyncBusy ? QStringLiteral("Syncing…") : QStringLiteral("Sync now"));
    m_syncNow->setEnabled(!state.cloudSyncBusy);
    m_message->setText(state.cloudSyncMessage);
    m_message->setVisible(!state.cloudSyncMessage.isEmpty());
}

void CloudSyncSettingsPage::syncNow()
{
    SettingsWindowState* state = m_context.state;
    if (state->cloudSyncBusy)
        return;
    state->cloudSyncBusy = true;
    Q_EMIT state->changed();
    // The window's state outlives the page: the pass ends in exactly one line there, whatever became of the page.
    [](QPointer<SettingsWindowState> state, AppCoordinator* coordinator) -> QCoro::Task<void> {
        auto syncing = coordinator->syncNow();
        const QString line = co_await syncing;
        if (!state)
            co_return;
        state->cloudSyncMessage = line;
        state->cloudSyncBusy = false;
        Q_EMIT state->changed();
    }(QPointer<SettingsWindowState>(state), m_context.coordinator);
}
