#pragma once

#include <QString>
#include <QStringList>

// A run of daily summaries condensed into one week.
struct WeeklyRollupResult
{
    QString summary;
    QStringList highlights;
    QStringList unresolvedIntent;

    friend bool operator==(const WeeklyRollupResult&, const WeeklyRollupResult&) = default;
};
