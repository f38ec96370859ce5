/*
 * Abstract, asynchronous boundary between the memory tools and whatever holds the memory.
 * Arguments come by value, so an implementation written as a coroutine owns them across its
 * awaits. Callers search or list first, then use a path or id from that answer to fetch a single
 * section or period.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include <qcoro/qcorotask.h>

#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/MemoryNote.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/ReferenceSection.h"
#include "memory/TOCEntry.h"

// Read-only questions the memory tools ask of long-term memory. Failures are MemoryRetrievalError.
class MemoryRetrievalService
{
public:
    virtual ~MemoryRetrievalService() = default;

    virtual QCoro::Task<MemoryTableOfContents> getTableOfContents() = 0;
    virtual QCoro::Task<ReferenceSection> readReferenceSection(QString path) = 0;
    // An absent path list is kept apart from an empty one; the tool executor passes on whichever
    // the model sent.
    virtual QCoro::Task<QList<ReferenceSearchResult>> searchReference(QString query,
                                                                      std::optional<QStringList> paths) = 0;
    virtual QCoro::Task<QList<PeriodSummary>> listPeriodSummaries(std::optional<QDateTime> from,
                                                                  std::optional<QDateTime> to) = 0;
    // Takes the full id; the executor resolves a shortened one against listPeriodSummaries
    // beforehand.
    virtual QCoro::Task<ExpandedPeriod> expandPeriod(QUuid id) = 0;
    virtual QCoro::Task<QList<DatedObservation>> searchObservations(std::optional<QString> query,
                                                                    std::optional<QDateTime> from,
                                                                    std::optional<QDateTime> to, QStringList tags,
                                                                    int limit) = 0;
    virtual QCoro::Task<DailySession> getDailySession() = 0;
    virtual QCoro::Task<QString> getActiveContext() = 0;
    virtual QCoro::Task<QList<MemoryNote>> listActiveGoals() = 0;
};
