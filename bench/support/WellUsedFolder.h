/*
 * Fills a data folder by driving the application's own stores and its activity tracker with
 * generated records, and can copy such a folder elsewhere. The stores take turns on one path: each
 * lives in its own block and is destroyed before the next opens. Dates are computed from the
 * caller's t0, but observations, reference items and rules get new ids on each call, so two
 * folders written with the same t0 are not identical. Writing must finish before the folder is
 * read, which is why SettingsFolder starts its coordinator afterwards.
 */
#pragma once

// The benchmark memory of the coordinator and start-up benchmarks: 5,000 notes, 20,000 observations, 5,000
// reference items, 500 activity sessions and the rules, written through the stores themselves.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <memory>
#include <optional>

#include "checkins/ActivityTracker.h"
#include "checkins/FrontmostAppProviding.h"
#include "checkins/RuleStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "util/Clock.h"

namespace BenchMemory {

// Copies a folder written once (the benchmark memory is slow to write) into a fresh data folder for each run.
inline void copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The remainder keeps its leading slash, so `from` must not end in one: with from "/a/b",
        // the file "/a/b/x/y.json" lands at to + "/x/y.json".
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        // QFile::copy does not overwrite, so a file already present in the target keeps its old
        // content.
        QFile::copy(source, target);
    }
}

// Stands in for the desktop: writeWellUsedFolder sets `app` before each poll, and the constant
// zero idle time means the user never appears to be away.
class Frontmost : public FrontmostAppProviding
{
public:
    std::optional<FrontmostApp> app;
    std::optional<FrontmostApp> frontmostApp() override { return app; }
    double idleSeconds() override { return 0; }
};

// Reference item `i` of the benchmark memory, written `i` seconds before `t0`.
inline ReferenceItem referenceItem(qint64 i, const QDateTime& t0)
{
    ReferenceItem item;
    item.id = QUuid::createUuid();
    item.path = i % 2 ? QStringLiteral("people") : QStringLiteral("projects");
    item.title = QStringLiteral("item %1").arg(i);
    item.summary = QStringLiteral("a reference item");
    item.source = QStringLiteral("bench");
    item.createdAt = item.updatedAt = t0.addSecs(-i);
    return item;
}

// Everything dated before t0; onboardingDone also writes a settings.json that skips the setup assistant.
inline void writeWellUsedFolder(const QString& path, const QDateTime& t0, bool onboardingDone)
{
    QDir().mkpath(path);
    FakeClock clock{t0};
    {
        MemoryStore memory(path, clock);
        memory.beginBatch();
        for (int i = 0; i < 5000; ++i)
            memory.addNote(QStringLiteral("note %1 about the user's week and plans").arg(i), MemoryCategory::misc,
                           MemoryKind::fact, MemorySource::systemObserved, 0.7, false, std::nullopt,
                           t0.addSecs(-i * 60));
        memory.endBatch();
    }
    {
        ObservationStore observations(path);
        observations.beginBatch();
        // Two minutes apart going back from t0, so the oldest, i = 19999, lies 2,399,880 seconds
        // or nearly 28 days earlier.
        for (int i = 0; i < 20000; ++i) {
            DatedObservation o;
            o.id = QUuid::createUuid();
            o.occurredAt = o.recordedAt = t0.addSecs(-i * 120);
            o.summary = QStringLiteral("observation %1 of a working day").arg(i);
            o.source = ObservationSource::systemObserved;
            o.tags = {QStringLiteral("work")};
            observations.add(o);
        }
        observations.endBatch();
    }
    {
        ReferenceMemoryStore reference(path);
        reference.beginBatch();
        for (int i = 0; i < 5000; ++i) {
            reference.upsertItem(referenceItem(i, t0));
        }
        reference.endBatch();
    }
    {
        auto frontmost = std::make_shared<Frontmost>();
        ActivityTracker tracker(frontmost, path);
        // Polls are a minute apart and start a day before t0. Because i % 7 differs between
        // neighbours, each poll sees another app than the last, and 501 polls enclose 500
        // intervals.
        for (int i = 0; i <= 500; ++i) {
            frontmost->app = FrontmostApp{QStringLiteral("App %1").arg(i % 7), QStringLiteral("app%1").arg(i % 7)};
            tracker.poll(t0.addSecs(-86400 + i * 60));
        }
    }
    {
        RuleStore rules(path, true, clock);
        for (int i = 0; i < 19; ++i) {
            // The template is the same each time, so a new id and a numbered name keep the 19
            // rules distinct.
            AccountabilityRule rule = AccountabilityRule::youtubeTemplate(t0);
            rule.id = QUuid::createUuid();
            rule.name = QStringLiteral("rule %1").arg(i);
            rule.enabled = true;
            rules.add(rule);
        }
    }
    if (onboardingDone) {
        QFile settings(path + QStringLiteral("/settings.json"));
        if (settings.open(QIODevice::WriteOnly))
            settings.write(R"({"hasCompletedOnboarding": true})");
    }
}

} // namespace BenchMemory
