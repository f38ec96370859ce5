#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "models/JsonCodec.h"

// Where an observation came from.
enum class ObservationSource
{
    explicitUser,
    systemObserved,
    librarianSynthesis,
    intervention,
    migrated
};

template <> struct Json::EnumTraits<ObservationSource>
{
    static constexpr std::array cases{std::pair{ObservationSource::explicitUser, "explicitUser"},
                                      std::pair{ObservationSource::systemObserved, "systemObserved"},
                                      std::pair{ObservationSource::librarianSynthesis, "librarianSynthesis"},
                                      std::pair{ObservationSource::intervention, "intervention"},
                                      std::pair{ObservationSource::migrated, "migrated"}};
};

// The label the memory browser shows ("You said", "Observed", ...).
QString displayName(ObservationSource source);

// One thing noticed about the user at a known time, facts kept apart from what was inferred.
struct DatedObservation
{
    QUuid id;
    // Every date filter, sort and the retention rule use this.
    QDateTime occurredAt;
    QDateTime recordedAt;
    QString summary;
    QStringList observedFacts;
    std::optional<QString> inference;
    std::optional<QString> uncertainty;
    ObservationSource source = ObservationSource::explicitUser;
    // As given; not normalised.
    QStringList tags;
    QList<QUuid> relatedMemoryIDs;
    QStringList relatedReferencePaths;
    // The period summary that absorbed it; absent while not archived.
    std::optional<QUuid> archivedIntoPeriodID;

    // Summary, facts, inference, uncertainty and tags joined by spaces, then normalised; what searches match.
    QString searchableText() const;

    bool operator==(const DatedObservation& other) const;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("id", &DatedObservation::id), Json::field("occurredAt", &DatedObservation::occurredAt),
            Json::field("recordedAt", &DatedObservation::recordedAt),
            Json::field("summary", &DatedObservation::summary),
            Json::field("observedFacts", &DatedObservation::observedFacts),
            Json::field("inference", &DatedObservation::inference),
            Json::field("uncertainty", &DatedObservation::uncertainty),
            Json::field("source", &DatedObservation::source), Json::field("tags", &DatedObservation::tags),
            Json::field("relatedMemoryIDs", &DatedObservation::relatedMemoryIDs),
            Json::field("relatedReferencePaths", &DatedObservation::relatedReferencePaths),
            Json::field("archivedIntoPeriodID", &DatedObservation::archivedIntoPeriodID));
    }
};
