/*
 * Compares two sessions over the same twelve fields that jsonFields() lists, so a field added to
 * the struct has to be added in both places.
 */
#include "memory/DailySession.h"

bool DailySession::operator==(const DailySession& other) const
{
    return id == other.id && dayKey == other.dayKey && startedAt == other.startedAt &&
           lastActivityAt == other.lastActivityAt && endedAt == other.endedAt && turnCount == other.turnCount &&
           summary == other.summary && activitySummary == other.activitySummary &&
           observationIDs == other.observationIDs && dailySummaryID == other.dailySummaryID &&
           previousSessionID == other.previousSessionID && isImported == other.isImported;
}
