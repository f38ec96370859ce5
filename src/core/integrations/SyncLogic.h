#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include "integrations/SyncManifestEntry.h"

// The pure rules of cloud sync: which data files take part, and which a pass pulls and pushes.
namespace SyncLogic {

// The 16 data files that are synchronised, in ascending order.
const QStringList& syncableNames();
// The syncable name equal to `name`, as the fixed constant, or nothing. Names from the backend only ever select one
// of the fixed names this way; they are never joined to a path themselves.
std::optional<QString> syncableName(const QString& name);

// The names of a directory listing that are synchronised, ascending.
QStringList syncableFiles(const QStringList& directoryContents);
// Local files never pushed, or changed (strictly later) since their recorded date; ascending.
QStringList planPush(const QMap<QString, QDateTime>& localFiles, const QMap<QString, QDateTime>& lastPushed);
// Manifest entries missing locally, or dated strictly later than the local file; ascending, not de-duplicated.
QStringList planPull(const QList<SyncManifestEntry>& manifest, const QMap<QString, QDateTime>& localFiles);
// Due when no pass has run, or max(1, intervalMinutes) minutes have passed since the last.
bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes);

} // namespace SyncLogic
