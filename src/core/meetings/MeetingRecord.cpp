/*
 * Moves the by-value arguments into the fields, so a caller passing temporaries causes no deep
 * copies; inside each initialiser's parentheses the name means the parameter, not the field.
 */
#include "meetings/MeetingRecord.h"

MeetingRecord::MeetingRecord(QUuid id, QString appName, std::optional<QString> windowTitle, QDateTime startedAt,
                             qint64 durationSeconds, Status status, QList<ChunkNote> chunkNotes,
                             std::optional<QString> finalNotes, QString captureTarget)
    : id(id), appName(std::move(appName)), windowTitle(std::move(windowTitle)), startedAt(std::move(startedAt)),
      durationSeconds(durationSeconds), status(status), chunkNotes(std::move(chunkNotes)),
      finalNotes(std::move(finalNotes)), captureTarget(std::move(captureTarget))
{
}
