/*
 * Gives observations their display label, their search text and their equality. The search text is
 * built anew on each call, so it follows the current fields.
 */
#include "memory/DatedObservation.h"

#include "memory/MemoryStore.h"

QString displayName(ObservationSource source)
{
    switch (source) {
    case ObservationSource::explicitUser:
        return QStringLiteral("You said");
    case ObservationSource::systemObserved:
        return QStringLiteral("Observed");
    case ObservationSource::librarianSynthesis:
        return QStringLiteral("Librarian");
    case ObservationSource::intervention:
        return QStringLiteral("Check-in");
    case ObservationSource::migrated:
        return QStringLiteral("Imported");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new source lacks a label.
    return QString();
}

QString DatedObservation::searchableText() const
{
    QStringList parts;
    // Capacity only: 3 facts and 2 tags reserve 9 places and fill at most 8.
    parts.reserve(2 + observedFacts.size() + tags.size() + 2);
    parts.append(summary);
    parts.append(observedFacts);
    if (inference)
        parts.append(*inference);
    if (uncertainty)
        parts.append(*uncertainty);
    parts.append(tags);
    return MemoryStore::normalizeText(parts.join(QLatin1Char(' ')));
}

bool DatedObservation::operator==(const DatedObservation& other) const
{
    // Lists compare in order, so the same tags in another order make two observations unequal.
    return id == other.id && occurredAt == other.occurredAt && recordedAt == other.recordedAt &&
           summary == other.summary && observedFacts == other.observedFacts && inference == other.inference &&
           uncertainty == other.uncertainty && source == other.source && tags == other.tags &&
           relatedMemoryIDs == other.relatedMemoryIDs && relatedReferencePaths == other.relatedReferencePaths &&
           archivedIntoPeriodID == other.archivedIntoPeriodID;
}
