/*
 * Turns the result of a start-up migration into one line of text: a memory upgrade comes first, an
 * adopted chat after it or alone.
 */
#include "memory/MigrationReport.h"

namespace {

const QString legacyChatText = QStringLiteral("pre-v2 chat adopted into an imported session");

} // namespace

QString MigrationReport::summary() const
{
    if (!memoryMigratedFromVersion)
        return legacyChatAdopted ? legacyChatText : QStringLiteral("no migration needed");
    // The bracket stays open here so that the backup remark can still go inside it.
    QString text = QStringLiteral("memory v%1 → v2 (%2 notes, %3 patterns preserved")
                       .arg(*memoryMigratedFromVersion)
                       .arg(notesPreserved)
                       .arg(patternsPreserved);
    if (memoryBackedUp)
        text += QStringLiteral(", backup created");
    text += QLatin1Char(')');
    if (legacyChatAdopted)
        text += QStringLiteral("; ") + legacyChatText;
    return text;
}
