#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

#include "coordinator/DiagnosticsInfo.h"

class AppCoordinator;
class BreakingLabel;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsSection;

// The coordinator's diagnostic record as eight read-only sections that continue the Advanced page's form, with a
// button that asks for a fresh record. It keeps no state: every text comes from the last published record.
class DiagnosticsSections : public QWidget
{
    Q_OBJECT

public:
    explicit DiagnosticsSections(AppCoordinator* coordinator, QWidget* parent = nullptr);

    // "<id> · <start> · <n> turns".
    static QString dailySessionLine(const DiagnosticsInfo& info);

    const QList<SettingsSection*>& sections() const { return m_sections; }
    // The value label of a labelled row, by its label ("Frontmost app", "Usage", ...).
    QLabel* value(const QString& label) const;
    // The lines of the rules section (the "No rules" line, rules, cooldowns) and of the temporary-context section.
    QWidget* ruleLines() const { return m_ruleLines; }
    QWidget* contextLines() const { return m_contextLines; }
    QLabel* lastCheckIn() const;
    QPushButton* refreshButton() const { return m_refresh; }

private:
    void render();
    BreakingLabel* row(SettingsSection* section, const QString& label);
    BreakingLabel* shownValue(const QString& label) const;
    SettingsSection* section(const QString& title, const QString& systemImage = {});
    void renderLines();

    AppCoordinator* m_coordinator;
    QVBoxLayout* m_column = nullptr;
    QList<SettingsSection*> m_sections;
    QList<std::pair<QString, BreakingLabel*>> m_values;
    QWidget* m_ruleLines = nullptr;
    QWidget* m_contextLines = nullptr;
    BreakingLabel* m_lastCheckIn = nullptr;
    QPushButton* m_refresh = nullptr;
    std::optional<DiagnosticsInfo> m_shown;
};
