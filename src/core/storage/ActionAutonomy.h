#pragma once

#include <QSet>
#include <QString>

#include <map>

struct AppSettings;

// Whether a write action of the model runs at once or waits for the user's confirmation.
namespace ActionAutonomy {

// Action classes, the keys of AppSettings::actionConfirmations.
inline const QString calendarWrite = QStringLiteral("calendar_write");
inline const QString reminderWrite = QStringLiteral("reminder_write");
inline const QString settingsChange = QStringLiteral("settings_change");
inline const QString memoryForget = QStringLiteral("memory_forget");

// Classes that always wait for confirmation, whatever the settings say.
const QSet<QString>& alwaysConfirm();

// Only an explicit false for a class outside alwaysConfirm() lets an action run without asking.
bool requiresConfirmation(const QString& actionClass, const std::map<QString, bool>& confirmations);
bool requiresConfirmation(const QString& actionClass, const AppSettings& settings);

} // namespace ActionAutonomy
