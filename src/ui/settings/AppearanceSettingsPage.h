#pragma once

#include <QList>

#include "blocks/SegmentButton.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"

class AccentSwatchPicker;
class LaunchAtLoginToggle;
class ThemePreviewCard;

// Theme, accent and launch at login. Everything it shows is read from the settings snapshot; a choice shows once
// the coordinator's refresh has published it.
class AppearanceSettingsPage : public SettingsForm
{
    Q_OBJECT

public:
    explicit AppearanceSettingsPage(SettingsPageContext context, QWidget* parent = nullptr);

    // The theme segments "System", "Light", "Dark".
    const QList<SegmentButton*>& themeSegments() const { return m_segments; }
    ThemePreviewCard* preview() const { return m_preview; }
    AccentSwatchPicker* accentPicker() const { return m_accent; }
    LaunchAtLoginToggle* launchAtLogin() const { return m_launch; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    SettingsPageContext m_context;
    QList<SegmentButton*> m_segments;
    ThemePreviewCard* m_preview = nullptr;
    AccentSwatchPicker* m_accent = nullptr;
    LaunchAtLoginToggle* m_launch = nullptr;
};
