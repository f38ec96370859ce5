#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include "prompts/SituationSnapshot.h"

struct CoordinatorContext;

// The situation block every chat turn carries, built fresh from the stores on each call, and the application-time
// text of a closed day.
class SituationBuilder
{
public:
    explicit SituationBuilder(const CoordinatorContext& context);

    SituationSnapshot buildSituation() const;
    QString activitySummary(const QDateTime& from, const QDateTime& to) const;

    // The snapshot answered once the coordinator is gone.
    static SituationSnapshot unavailable();

private:
    QStringList summaryLines(const QDateTime& now) const;
    QString unfinishedIntent() const;
    QString chronologicalIndex() const;

    const CoordinatorContext& m_context;
};
