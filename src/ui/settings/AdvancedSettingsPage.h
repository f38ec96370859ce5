#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <QCoroTask>

#include "memory/DailySession.h"
#include "models/AppDataSource.h"
#include "models/AppSettings.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"

class AdvancedStepperRow;
class AppCoordinator;
class DiagnosticsSections;
class MemoryInspectorView;
class QLabel;
class QPushButton;

// Sync schedules, app data sources, the daily session, memory internals, the permissions in use and, at its foot,
// the diagnostics. The steppers and session rows show the coordinator's snapshot; the source rows show the window's
// list, which changes the moment it is edited.
class AdvancedSettingsPage : public SettingsForm
{
    Q_OBJECT

public:
    // One stepper row: the integer field it writes, its range and step.
    struct Interval
    {
        const char* format;
        qint64 AppSettings::*field;
        qint64 minimum;
        qint64 maximum;
        qint64 step;
    };
    static const QList<Interval>& intervals();
    // One press from `shown`, kept within the row's range.
    static qint64 stepped(const Interval& interval, qint64 shown, int direction);
    // A path as shown: a leading "~" written out as the home folder.
    static QString displayedPath(const QString& rootPath);

    explicit AdvancedSettingsPage(SettingsPageContext context, QWidget* parent = nullptr);

    // In the order of intervals().
    const QList<AdvancedStepperRow*>& stepperRows() const { return m_steppers; }
    QWidget* sourceRows() const { return m_sourceRows; }
    QPushButton* addSourceButton() const { return m_addSource; }
    QWidget* sessionRows() const { return m_sessionRows; }
    QPushButton* newSessionButton() const { return m_newSession; }
    QLabel* residentMemory() const { return m_resident; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* inspectorButton() const { return m_openInspector; }
    QLabel* exportError() const { return m_exportError; }
    QLabel* accessibility() const { return m_accessibility; }
    DiagnosticsSections* diagnostics() const { return m_diagnostics; }
    bool showInspector() const { return m_showInspector; }
    // The memory inspector while its sheet is open.
    MemoryInspectorView* inspector() const;

    void addCustomSource();
    // Ends when the file is written, the panel cancelled or the write failed.
    QCoro::Task<void> exportMemory();
    void openInspector();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderSources();
    void renderSession();
    void step(const Interval& interval, int direction);
    void run(std::function<QCoro::Task<void>(AppCoordinator*)> command);

    SettingsPageContext m_context;
    QList<AdvancedStepperRow*> m_steppers;
    QWidget* m_sourceRows = nullptr;
    QPushButton* m_addSource = nullptr;
    QWidget* m_sessionRows = nullptr;
    QPushButton* m_newSession = nullptr;
    QLabel* m_resident = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_openInspector = nullptr;
    QLabel* m_exportError = nullptr;
    QLabel* m_accessibility = nullptr;
    DiagnosticsSections* m_diagnostics = nullptr;
    bool m_showInspector = false;
    QPointer<MemoryInspectorView> m_inspector;
    std::optional<QList<AppDataSource>> m_shownSources;
    bool m_sessionShown = false;
    std::optional<DailySession> m_shownActive;
    std::optional<DailySession> m_shownPrevious;
};
