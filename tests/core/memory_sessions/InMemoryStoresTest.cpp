/*
 * Runs the writing calls of four memory stores built without a storage directory, then checks that
 * nothing appeared on disk. The working directory is a fresh folder meanwhile, so a write to a
 * relative path would show up as an entry. Each store's contents are checked before it is cleared,
 * which proves the calls really changed state.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "Fixtures.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/SituationalContextStore.h"
#include "util/Uuids.h"

using Fixtures::utc;

namespace {

// Runs the body with the working directory moved into a fresh folder, so a store that wrote to a relative
// path would leave a file there.
class InWorkingDirectory
{
public:
    // The old path is captured in the initialiser because the body then changes the current
    // directory.
    InWorkingDirectory() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    // A destructor body runs before members are destroyed, so the process leaves the folder before
    // m_dir goes.
    ~InWorkingDirectory() { QDir::setCurrent(m_previous); }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    QString m_previous;
};

TEST(InMemoryStores, StoresWithoutADirectoryNeverTouchTheDisk)
{
    InWorkingDirectory cwd;
    const QDateTime now = utc(2025, 3, 5, 9);

    DailySessionStore sessions;
    const DailySession s = sessions.ensureActiveSession(now);
    sessions.recordTurn(now.addSecs(60));
    sessions.finalizeActiveSession(QStringLiteral("day"), std::nullopt, std::nullopt, now.addSecs(120));
    sessions.startNewSession(now.addDays(1), s.id);
    EXPECT_EQ(sessions.sessions().size(), 2);

    ObservationStore observations;
    const auto o = observations.add(QStringLiteral("note"), {}, std::nullopt, std::nullopt,
                                    ObservationSource::systemObserved, {}, {}, {}, now, now);
    observations.markArchived({o.id}, Uuids::make());
    EXPECT_EQ(observations.count(), 1);

    PeriodSummaryStore summaries;
    PeriodSummary p;
    p.id = Uuids::make();
    p.startDate = p.endDate = p.createdAt = now;
    summaries.add(p);
    EXPECT_EQ(summaries.summaries().size(), 1);

    SituationalContextStore contexts(QString(), now);
    contexts.add(QStringLiteral("busy"), 30, std::nullopt, true, now);
    contexts.remove(Uuids::make());
    // The 30 given to add counts as minutes, hence 1800 seconds. Removing an unknown id left the
    // entry alone.
    EXPECT_EQ(contexts.suppressionUntil(now), now.addSecs(1800));

    sessions.deleteAll();
    observations.deleteAll();
    summaries.deleteAll();
    contexts.clear();
    EXPECT_TRUE(cwd.dir().entries().isEmpty()) << cwd.dir().entries().join(", ").toStdString();
}

} // namespace
