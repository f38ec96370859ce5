/*
 * Formats moments for display by converting them to local time and applying the system locale,
 * which is looked up on each call; deadline wording is left to Prompts.
 */
#include "coordinator/SystemLocaleFormatting.h"

#include <QLocale>

#include "prompts/Prompts.h"

QString SystemLocaleFormatting::time(const QDateTime& at) const
{
    return QLocale::system().toString(at.toLocalTime().time(), QLocale::ShortFormat);
}

QString SystemLocaleFormatting::day(const QDateTime& at) const
{
    // Qt has no medium style; the short date with a spelled-out month stands closest to it.
    return QLocale::system().toString(at.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

QString SystemLocaleFormatting::dateTime(const QDateTime& at) const
{
    // Converted once, so the date and the time are taken from the same local moment.
    const QDateTime local = at.toLocalTime();
    return QLocale::system().toString(local.date(), QStringLiteral("MMM d")) + QLatin1Char(' ') +
           QLocale::system().toString(local.time(), QLocale::ShortFormat);
}

QString SystemLocaleFormatting::deadline(const QDateTime& at) const
{
    return Prompts::deadlineDueText(at);
}
