#pragma once

#include <QString>

class SettingsWindowState;

// Connecting and disconnecting Canvas: they change the settings window's own view state, so they run against it and
// outlive the page that started them.
namespace ConnectionsCanvas {

// Saves the address (the default when empty) with Canvas sync on, stores a typed token as it stands, syncs, and
// shows the sync's line. An address the token may not travel to is refused first and nothing is saved or sent.
// Does nothing while a connect runs.
void connectCanvas(SettingsWindowState* state);
// Removes the stored token and switches Canvas sync and the deadline check-ins off.
void disconnectCanvas(SettingsWindowState* state);

QString insecureAddressNotice();
QString tokenNotStoredNotice();

} // namespace ConnectionsCanvas
