/*
 * Picks the calendar root, preferring the environment's choice over the data directory.
 */
#include "integrations/CalendarFolder.h"

#include <QDir>

namespace CalendarFolder {

QString rootDirectory(const QString& dataDirectory, const QProcessEnvironment& environment)
{
    // Unset and empty read alike; a relative value is taken from the working directory.
    const QString configured = environment.value(QStringLiteral("QUILLMERE_CALENDAR_DIR"));
    if (!configured.isEmpty())
        return QDir::cleanPath(QDir(configured).absolutePath());
    return QDir::cleanPath(QDir(dataDirectory).filePath(QStringLiteral("calendars")));
}

} // namespace CalendarFolder
