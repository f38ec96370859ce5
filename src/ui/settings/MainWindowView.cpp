/*
 * Hosts the settings view and keeps its colours in step with two sources: the accent in the
 * settings snapshot and the window's palette. Both paths tint the widget tree and then have the
 * view retint itself, with m_tinting keeping one from setting off the other.
 */
#include "settings/MainWindowView.h"

#include <QEvent>
#include <QVBoxLayout>

#include "coordinator/AppCoordinator.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowState.h"
#include "theme/Theme.h"

MainWindowView::MainWindowView(AppCoordinator* coordinator, SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator), m_environment(environment.completed())
{
    setMinimumSize(780, 560);
    m_state = new SettingsWindowState(coordinator, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new SettingsView(SettingsPageContext{coordinator, m_state, &m_environment}, this);
    column->addWidget(m_view);
    // Needs m_view, so it comes after the view is made.
    applyAccent();
    connect(&coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { applyAccent(); });
}

MainWindowView::~MainWindowView() = default;

void MainWindowView::applyAccent()
{
    const AccentChoice accent = AccentChoices::forID(m_coordinator->state().settingsSnapshot.accentChoice);
    // The property is unset before the first call, so the first accent is applied whichever it is.
    const QVariant shown = property("quillmereAccentShown");
    if (shown.isValid() && shown.toInt() == int(accent))
        return;
    setProperty("quillmereAccentShown", int(accent));
    Theme::setAccent(this, accent);
    // A palette change made while tinting comes back through changeEvent(); the flag stops it from
    // tinting again in a loop.
    m_tinting = true;
    SettingsStyle::tint(this);
    m_tinting = false;
    m_view->retint();
    update();
}

void MainWindowView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new theme on the window: the tint's secondary colour and the symbols follow it.
    if (event->type() == QEvent::PaletteChange && !m_tinting) {
        m_tinting = true;
        SettingsStyle::tint(this);
        m_tinting = false;
        m_view->retint();
    }
}
