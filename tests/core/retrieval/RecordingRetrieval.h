/*
 * Stands in for the retrieval service without any store behind it, answering most calls with
 * default-constructed values. Its state is plain public members: a test sets `context` and `gate`
 * before a call and reads `searches` afterwards.
 */
#pragma once

#include <QFuture>

#include <optional>

#include <QCoroFuture>

#include "librarian/MemoryRetrievalService.h"

// A retrieval double that records what the tools asked for; only the observation search and the active context
// answer something of their own.
class RecordingRetrieval : public MemoryRetrievalService
{
public:
    struct Search
    {
        // An absent optional stays distinct from an empty string, so a test can tell a query left
        // out from a blank one.
        std::optional<QString> query;
        std::optional<QDateTime> from;
        std::optional<QDateTime> to;
        QStringList tags;
        int limit = 0;
    };
    QList<Search> searches;
    QString context = QStringLiteral("recorded context");
    // When set, the active context waits for it.
    std::optional<QFuture<void>> gate;

    QCoro::Task<MemoryTableOfContents> getTableOfContents() override { co_return MemoryTableOfContents{}; }
    QCoro::Task<ReferenceSection> readReferenceSection(QString) override { co_return ReferenceSection{}; }
    QCoro::Task<QList<ReferenceSearchResult>> searchReference(QString, std::optional<QStringList>) override
    {
        co_return QList<ReferenceSearchResult>{};
    }
    QCoro::Task<QList<PeriodSummary>> listPeriodSummaries(std::optional<QDateTime>, std::optional<QDateTime>) override
    {
        co_return QList<PeriodSummary>{};
    }
    QCoro::Task<ExpandedPeriod> expandPeriod(QUuid) override { co_return ExpandedPeriod{}; }
    QCoro::Task<QList<DatedObservation>> searchObservations(std::optional<QString> query, std::optional<QDateTime> from,
                                                            std::optional<QDateTime> to, QStringList tags,
                                                            int limit) override
    {
        // Values are matched to fields by position. `from` and `to` share a type, so swapping them
        // would still compile.
        searches.append(Search{query, from, to, tags, limit});
        co_return QList<DatedObservation>{};
    }
    QCoro::Task<DailySession> getDailySession() override { co_return DailySession{}; }
    QCoro::Task<QString> getActiveContext() override
    {
        if (gate) {
            // Waits on a local copy, so a test may reset or replace `gate` while this call is
            // suspended.
            QFuture<void> waiting = *gate;
            co_await waiting;
        }
        // Read after the wait, so a change to `context` made while the call is held shows in the
        // answer.
        QString text = context;
        co_return text;
    }
    QCoro::Task<QList<MemoryNote>> listActiveGoals() override { co_return QList<MemoryNote>{}; }
};
