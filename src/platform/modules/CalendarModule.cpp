/*
 * Exports one entry point under a C name that hands its caller a calendar provider as a raw
 * pointer, released from its owner.
 */
#include <QtGlobal>

#include "platform/ModuleEntries.h"
#include "platform/VdirCalendarProvider.h"

extern "C" Q_DECL_EXPORT CalendarDataProviding*
quillmere_create_calendar_provider(const QString& dataDirectory, const QProcessEnvironment& environment,
                                   const CalendarAccessPrompter& prompter)
{
    return VdirCalendarProvider::asking(dataDirectory, environment, prompter).release();
}
