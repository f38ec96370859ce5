/*
 * Builds a working memory setup in a temporary folder, plus small helpers that make its input
 * data: UTC dates, ids, JSON arguments, observations and summaries. The fixture constructs the
 * stores first, builds the retrieval from them and hands that to the executor. A test fills the
 * stores directly, then runs a tool by name and blocks until the answer is there. A fake clock
 * supplies the current time, so results that depend on it are repeatable.
 */
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <memory>

#include <qcoro/qcorotask.h>

#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/NativeMemoryToolExecutor.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "models/IDPrefix.h"
#include "support/TempDir.h"
#include "util/Clock.h"
#include "util/Uuids.h"

namespace memoryfixture {

inline QDateTime utc(int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute), QTimeZone::utc());
}

// A UUID whose text starts with the given hex prefix, so tests can build shared prefixes.
inline QUuid idStartingWith(const QString& prefix, int serial)
{
    // The serial fills up the 32 hex digits: "aa" with serial 3 gives
    // aa000000-0000-0000-0000-000000000003. The prefix must be hex digits without dashes.
    QString text = prefix + QStringLiteral("%1").arg(serial, 32 - int(prefix.size()), 16, QLatin1Char('0'));
    text.insert(8, QLatin1Char('-'))
        .insert(13, QLatin1Char('-'))
        .insert(18, QLatin1Char('-'))
        .insert(23, QLatin1Char('-'));
    return *Uuids::fromText(text);
}

// Tool arguments written as JSON text.
inline JSONValue::Object args(const char* json)
{
    // Text that does not parse to a JSON object silently gives no arguments, so a typo in a test
    // looks like "{}".
    return JSONValue::fromJson(QJsonDocument::fromJson(QByteArray(json)).object()).objectValue();
}

inline DatedObservation observation(const QString& summary, const QDateTime& occurredAt, QUuid id = Uuids::make())
{
    DatedObservation o;
    o.id = id;
    o.occurredAt = occurredAt;
    o.recordedAt = occurredAt;
    o.summary = summary;
    o.source = ObservationSource::systemObserved;
    return o;
}

inline PeriodSummary summary(PeriodType type, const QDateTime& start, const QString& text, QUuid id = Uuids::make())
{
    PeriodSummary s;
    s.id = id;
    s.periodType = type;
    s.startDate = start;
    // Any type but day gets seven days: a start of 6 May ends on 12 May at 23:59:59.
    s.endDate = type == PeriodType::day ? start.addSecs(86399) : start.addDays(7).addSecs(-1);
    s.summary = text;
    s.createdAt = s.endDate;
    return s;
}

// The five memory stores in a temporary folder, with retrieval and the executor over them.
struct MemoryFixture
{
    // Must stay first: members initialise in declaration order and the stores below need the
    // folder's path.
    TempDir dir;
    FakeClock clock{utc(5, 7, 14, 3)};
    ReferenceMemoryStore reference{dir.path()};
    ObservationStore observations{dir.path()};
    PeriodSummaryStore summaries{dir.path()};
    DailySessionStore sessions{dir.path()};
    MemoryStore memory{dir.path(), clock};
    // Read when the closure below runs, so a test can change it after construction. That closure
    // holds this, so the fixture must stay where it was built.
    QString situation = QStringLiteral("situation text");
    std::shared_ptr<NativeMemoryRetrieval> retrieval = std::make_shared<NativeMemoryRetrieval>(
        reference, observations, summaries, sessions, memory, [this]() -> QCoro::Task<QString> {
            QString text = situation; // a copy: co_return would move from the member
            co_return text;
        });
    NativeMemoryToolExecutor executor{retrieval, observations, memory, {}, {}, {}, clock};

    MemoryToolResult call(const QString& name, const char* json = "{}")
    {
        return QCoro::waitFor(executor.execute(MemoryToolCall{name, args(json)}));
    }
    QString text(const QString& name, const char* json = "{}") { return call(name, json).text; }

    QUuid note(const QString& text, MemoryCategory category, const QDateTime& when = utc(5, 1))
    {
        // The result is dereferenced at once, so the note must really have been added.
        return memory
            .addNote(text, category, MemoryKind::fact, MemorySource::explicitUser, std::nullopt, false, std::nullopt,
                     when)
            ->id;
    }
};

} // namespace memoryfixture
