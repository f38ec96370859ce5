/*
 * Decides what a sync pass transfers, working only on the names and dates handed in, with no file
 * or network access. planPull filters the manifest's names through syncableName, while planPush
 * takes its map's keys as they are, so that map has to be built from names syncableFiles let
 * through.
 */
#include "integrations/SyncLogic.h"

#include <algorithm>

namespace SyncLogic {

const QStringList& syncableNames()
{
    static const QStringList names = [] {
        QStringList list{
            QStringLiteral("settings.json"),  QStringLiteral("memory.json"),        QStringLiteral("context.json"),
            QStringLiteral("rules.json"),     QStringLiteral("proposals.json"),     QStringLiteral("activity.json"),
            QStringLiteral("sessions.json"),  QStringLiteral("observations.json"),  QStringLiteral("summaries.json"),
            QStringLiteral("reference.json"), QStringLiteral("interventions.json"), QStringLiteral("canvas.json"),
            QStringLiteral("calendar.json"),  QStringLiteral("usage.json"),         QStringLiteral("chat.json"),
            QStringLiteral("meetings.json"),
        };
        // Sorted once, on first use, so a new name can be added anywhere in the list above.
        std::sort(list.begin(), list.end());
        return list;
    }();
    return names;
}

std::optional<QString> syncableName(const QString& name)
{
    for (const QString& known : syncableNames())
        if (known == name)
            return known;
    return std::nullopt;
}

QStringList syncableFiles(const QStringList& directoryContents)
{
    QStringList names;
    for (const QString& name : directoryContents)
        if (const auto known = syncableName(name))
            names.append(*known);
    std::sort(names.begin(), names.end());
    return names;
}

QStringList planPush(const QMap<QString, QDateTime>& localFiles, const QMap<QString, QDateTime>& lastPushed)
{
    QStringList names;
    for (auto it = localFiles.cbegin(); it != localFiles.cend(); ++it) {
        const auto pushed = lastPushed.constFind(it.key());
        // With a recorded date of 10:00, a local date of 10:00 is left alone and 10:01 is pushed.
        if (pushed == lastPushed.cend() || it.value() > pushed.value())
            names.append(it.key());
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList planPull(const QList<SyncManifestEntry>& manifest, const QMap<QString, QDateTime>& localFiles)
{
    QStringList names;
    for (const SyncManifestEntry& entry : manifest) {
        const auto known = syncableName(entry.name);
        if (!known)
            continue;
        const auto local = localFiles.constFind(*known);
        // An entry without a date is pulled only when the file is missing locally; it never
        // replaces an existing one.
        if (local == localFiles.cend() || (entry.updatedAt && *entry.updatedAt > local.value()))
            names.append(*known);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, int intervalMinutes)
{
    if (!lastSyncAt)
        return true;
    // An interval of 0 or less counts as one minute, 60000 ms. Widening to qint64 first matters:
    // 40000 minutes are 2400000000 ms, too many for a 32-bit int.
    const qint64 intervalMs = qint64(std::max(1, intervalMinutes)) * 60 * 1000;
    return lastSyncAt->msecsTo(now) >= intervalMs;
}

} // namespace SyncLogic
