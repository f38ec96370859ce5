/*
 * Compares two period summaries field by field, the lists including their order; a field added to
 * the struct counts only once it is named here too.
 */
#include "memory/PeriodSummary.h"

bool PeriodSummary::operator==(const PeriodSummary& other) const
{
    return id == other.id && periodType == other.periodType && startDate == other.startDate &&
           endDate == other.endDate && summary == other.summary &&
           chronologicalHighlights == other.chronologicalHighlights && unresolvedIntent == other.unresolvedIntent &&
           sourceObservationIDs == other.sourceObservationIDs && sourceDailySummaryIDs == other.sourceDailySummaryIDs &&
           createdAt == other.createdAt;
}
