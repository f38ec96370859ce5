#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// One day of conversation: counts its chat turns, collects the observations recorded while open and,
// once ended, keeps the day's summary texts and a link to its day summary.
struct DailySession
{
    QUuid id;
    // "yyyy-MM-dd" of the day the session started, in the user's time zone (SessionBoundary::dayKey).
    QString dayKey;
    QDateTime startedAt;
    QDateTime lastActivityAt;
    std::optional<QDateTime> endedAt;
    qint64 turnCount = 0;
    std::optional<QString> summary;
    std::optional<QString> activitySummary;
    // In linking order; duplicates are kept.
    QList<QUuid> observationIDs;
    std::optional<QUuid> dailySummaryID;
    std::optional<QUuid> previousSessionID;
    bool isImported = false;

    bool isActive() const { return !endedAt.has_value(); }

    bool operator==(const DailySession& other) const;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("id", &DailySession::id), Json::field("dayKey", &DailySession::dayKey),
                               Json::field("startedAt", &DailySession::startedAt),
                               Json::field("lastActivityAt", &DailySession::lastActivityAt),
                               Json::field("endedAt", &DailySession::endedAt),
                               Json::field("turnCount", &DailySession::turnCount),
                               Json::field("summary", &DailySession::summary),
                               Json::field("activitySummary", &DailySession::activitySummary),
                               Json::field("observationIDs", &DailySession::observationIDs),
                               Json::field("dailySummaryID", &DailySession::dailySummaryID),
                               Json::field("previousSessionID", &DailySession::previousSessionID),
                               Json::field("isImported", &DailySession::isImported));
    }
};
