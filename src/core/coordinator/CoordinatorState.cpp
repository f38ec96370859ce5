#include "coordinator/CoordinatorState.h"

CoordinatorState::CoordinatorState(QObject* parent) : QObject(parent)
{
    // Until the first refresh has read them, the diagnostics say so instead of showing empty rows; the record's own
    // defaults stay the values a refresh gives when a source has nothing.
    const QString unknown = QStringLiteral("unknown");
    for (QString DiagnosticsInfo::*field :
         {&DiagnosticsInfo::activeMode, &DiagnosticsInfo::mainModelSummary, &DiagnosticsInfo::librarianModelSummary,
          &DiagnosticsInfo::visionModelSummary, &DiagnosticsInfo::apiKeySummary,
          &DiagnosticsInfo::screenCapturePermission, &DiagnosticsInfo::accessibilityPermission,
          &DiagnosticsInfo::usageSummary, &DiagnosticsInfo::dailySessionStart, &DiagnosticsInfo::migrationSummary})
        diagnostics.*field = unknown;
}

void CoordinatorState::setSettingsSnapshot(const AppSettings& settings)
{
    settingsSnapshot = settings;
    Q_EMIT settingsSnapshotChanged(settingsSnapshot);
}

void CoordinatorState::announce()
{
    Q_EMIT changed();
}
