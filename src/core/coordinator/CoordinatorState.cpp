#include "coordinator/CoordinatorState.h"

CoordinatorState::CoordinatorState(QObject* parent) : QObject(parent) {}

void CoordinatorState::setSettingsSnapshot(const AppSettings& settings)
{
    settingsSnapshot = settings;
    Q_EMIT settingsSnapshotChanged(settingsSnapshot);
}

void CoordinatorState::announce()
{
    Q_EMIT changed();
}
