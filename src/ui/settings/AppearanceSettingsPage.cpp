/*
 * Builds the theme, accent and startup sections and keeps the first two in step with the published
 * settings. A click or swatch choice goes out as a small edit through the window state's write();
 * the coordinator then signals a new snapshot, and render() copies it into the widgets. The
 * constructor has to create the segments, preview and swatches before its own first render(),
 * which uses them without null checks.
 */
#include "settings/AppearanceSettingsPage.h"

#include <QEvent>
#include <QHBoxLayout>

#include "blocks/ControlText.h"
#include "blocks/SegmentButton.h"
#include "coordinator/AppCoordinator.h"
#include "settings/AccentSwatchPicker.h"
#include "settings/LaunchAtLoginToggle.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsWindowState.h"
#include "settings/ThemePreviewCard.h"
#include "theme/Theme.h"

AppearanceSettingsPage::AppearanceSettingsPage(SettingsPageContext context, QWidget* parent)
    : SettingsForm(parent), m_context(context)
{
    SettingsWindowState* state = m_context.state;

    SettingsSection* theme = addSection(QStringLiteral("Theme"), QStringLiteral("circle.lefthalf.filled"));
    auto* picker = new QWidget;
    picker->setAccessibleName(QStringLiteral("Appearance"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(4);
    for (ThemePreference preference : ThemePreferences::allCases()) {
        // The chosen theme filled with the accent and bold.
        auto* segment = new SegmentButton(ControlText::literal(ThemePreferences::displayName(preference)),
                                          SegmentButton::Look{true}, picker);
        // render() compares this id with the stored one to decide which segment is checked.
        segment->setProperty("themeID", ThemePreferences::id(preference));
        // No optimistic display: the segment shows the stored theme again at once, and the new one after the
        // refresh.
        connect(segment, &QAbstractButton::clicked, this, [this, state, preference] {
            render();
            const QString id = ThemePreferences::id(preference);
            state->write([id](AppSettings& settings) { settings.themePreference = id; });
        });
        segments->addWidget(segment);
        m_segments.append(segment);
    }
    segments->addStretch(1);
    theme->addRow(picker);
    auto* previewHolder = new QWidget;
    auto* previewColumn = new QVBoxLayout(previewHolder);
    previewColumn->setContentsMargins(0, 4, 0, 4);
    // Light is only a starting value; the render() at the end of the constructor sets the real
    // scheme.
    m_preview = new ThemePreviewCard(Appearance::light, previewHolder);
    previewColumn->addWidget(m_preview);
    theme->addRow(previewHolder);

    SettingsSection* accent = addSection(QStringLiteral("Accent color"), QStringLiteral("paintpalette"));
    m_accent = new AccentSwatchPicker(QString());
    connect(m_accent, &AccentSwatchPicker::selected, this,
            [state](const QString& id) { state->write([id](AppSettings& settings) { settings.accentChoice = id; }); });
    accent->addRow(m_accent);
    accent->addCaption(QStringLiteral("Tinted buttons, your message bubbles, and little highlights across the app."));

    SettingsSection* startup = addSection(QStringLiteral("Startup"), QStringLiteral("power"));
    // render() leaves this toggle alone: it is built on the login items, not on the settings
    // snapshot.
    m_launch = new LaunchAtLoginToggle(m_context.environment->loginItems);
    startup->addRow(m_launch);
    startup->addCaption(
        QStringLiteral("The buddy lives in your system tray and on your desktop. Click it any time to talk."));
    finish();

    connect(&m_context.coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { render(); });
    render();
}

// Runs on each snapshot signal and palette change. setChecked() emits no clicked(), so showing the
// stored theme can't write it back.
void AppearanceSettingsPage::render()
{
    const AppSettings& snapshot = m_context.coordinator->state().settingsSnapshot;
    const QString themeID = snapshot.themePreference;
    // Only the exact ids "dark" and "light" pass through. An empty or unknown value, say "sepia",
    // is compared as "system".
    const QString shown =
        themeID == QLatin1String("dark") || themeID == QLatin1String("light") ? themeID : QStringLiteral("system");
    for (SegmentButton* segment : std::as_const(m_segments))
        segment->setChecked(segment->property("themeID").toString() == shown);
    // A preference without a fixed appearance yields an empty optional, and the preview then takes
    // the appearance this page has now.
    const std::optional<Appearance> chosen = ThemePreferences::appearance(ThemePreferences::forID(themeID));
    m_preview->setPreviewScheme(chosen.value_or(Theme::appearanceOf(this)));
    m_preview->update();
    m_accent->setSelection(snapshot.accentChoice);
}

void AppearanceSettingsPage::changeEvent(QEvent* event)
{
    SettingsForm::changeEvent(event);
    // With the theme on System the preview follows the window's appearance.
    if (event->type() == QEvent::PaletteChange)
        render();
}
