#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <tuple>
#include <utility>

#include "memory/DatedObservation.h"
#include "models/JsonCodec.h"

enum class PeriodType
{
    day,
    week
};

template <> struct Json::EnumTraits<PeriodType>
{
    static constexpr std::array cases{std::pair{PeriodType::day, "day"}, std::pair{PeriodType::week, "week"}};
};

// Kind of an unfinished-intent item of the daily closeout; summaries keep only the texts.
enum class IntentKind
{
    goal,
    task,
    decision,
    waitingState,
    project,
    proposal,
    other
};

template <> struct Json::EnumTraits<IntentKind>
{
    static constexpr std::array cases{
        std::pair{IntentKind::goal, "goal"},         std::pair{IntentKind::task, "task"},
        std::pair{IntentKind::decision, "decision"}, std::pair{IntentKind::waitingState, "waitingState"},
        std::pair{IntentKind::project, "project"},   std::pair{IntentKind::proposal, "proposal"},
        std::pair{IntentKind::other, "other"}};
};

// What happened over one day or one week; written once, never changed.
struct PeriodSummary
{
    QUuid id;
    PeriodType periodType = PeriodType::day;
    QDateTime startDate;
    QDateTime endDate;
    QString summary;
    QStringList chronologicalHighlights;
    QStringList unresolvedIntent;
    QList<QUuid> sourceObservationIDs;
    // For a week: the day summaries it rolls up.
    QList<QUuid> sourceDailySummaryIDs;
    QDateTime createdAt;

    bool operator==(const PeriodSummary& other) const;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("id", &PeriodSummary::id), Json::field("periodType", &PeriodSummary::periodType),
            Json::field("startDate", &PeriodSummary::startDate), Json::field("endDate", &PeriodSummary::endDate),
            Json::field("summary", &PeriodSummary::summary),
            Json::field("chronologicalHighlights", &PeriodSummary::chronologicalHighlights),
            Json::field("unresolvedIntent", &PeriodSummary::unresolvedIntent),
            Json::field("sourceObservationIDs", &PeriodSummary::sourceObservationIDs),
            Json::field("sourceDailySummaryIDs", &PeriodSummary::sourceDailySummaryIDs),
            Json::field("createdAt", &PeriodSummary::createdAt));
    }
};

// A summary opened up: a week's day summaries and the observations it was written from. Never stored.
struct ExpandedPeriod
{
    PeriodSummary summary;
    QList<PeriodSummary> dailySummaries;
    QList<DatedObservation> observations;

    bool operator==(const ExpandedPeriod& other) const = default;
};
