#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "memory/PeriodSummary.h"

// One open loop carried out of a day.
struct CloseoutIntentItem
{
    QString text;
    IntentKind kind = IntentKind::task;

    friend bool operator==(const CloseoutIntentItem&, const CloseoutIntentItem&) = default;
};

// The end of a day as the librarian (or, without a model, the day's own data) tells it.
struct DailyCloseout
{
    QString summary;
    QStringList highlights;
    QList<CloseoutIntentItem> unfinishedIntent;

    friend bool operator==(const DailyCloseout&, const DailyCloseout&) = default;
};
