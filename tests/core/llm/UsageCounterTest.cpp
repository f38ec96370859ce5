/*
 * Checks how usage counts add up in memory and how they survive in usage.json. Most tests put a
 * file or an obstacle in a temporary folder, run a counter over it, then look at both the snapshot
 * and the raw JSON. A second counter built over the same folder stands for a restart of the
 * program.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include "support/TempDir.h"
#include "llm/UsageCounter.h"
#include "util/Log.h"

namespace {

// Text that does not parse yields an empty object, so a broken file shows up as missing keys in
// the expectations.
QJsonObject fileJson(const TempDir& dir)
{
    return QJsonDocument::fromJson(dir.read(QStringLiteral("usage.json"))).object();
}

TEST(UsageCounter, EachAdditionCountsItsLaneAndItsCall)
{
    using Snapshot = UsageCounter::Snapshot;
    struct Case
    {
        const char* name;
        std::function<void(UsageCounter&)> add;
        Snapshot expected;
    };
    // The snapshot values are three pairs of prompt and completion tokens (main, librarian,
    // vision), then the three call counts in the same order, then interventions.
    const QList<Case> cases = {
        {"main", [](UsageCounter& c) { c.addMainUsage(100, 20); }, Snapshot{100, 20, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"librarian", [](UsageCounter& c) { c.addLibrarianUsage(100, 20); }, Snapshot{0, 0, 100, 20, 0, 0, 0, 1, 0, 0}},
        {"vision", [](UsageCounter& c) { c.addVisionUsage(100, 20); }, Snapshot{0, 0, 0, 0, 100, 20, 0, 0, 1, 0}},
        {"intervention", [](UsageCounter& c) { c.addIntervention(); }, Snapshot{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsageCounter inMemory;
        c.add(inMemory);
        EXPECT_EQ(inMemory.snapshot(), c.expected);

        TempDir dir;
        UsageCounter stored(dir.path());
        // Adding twice makes the second save replace an existing file; for "main" the stored
        // totals become 200 and 40 tokens over 2 calls.
        c.add(stored);
        c.add(stored);
        // Every key is written, and a new counter over the same folder continues from the file.
        EXPECT_EQ(fileJson(dir).size(), 10);
        EXPECT_EQ(UsageCounter(dir.path()).snapshot(), stored.snapshot());
        // Saving must leave no temporary file beside the real one.
        EXPECT_EQ(dir.entries(), QStringList{"usage.json"});
    }
}

TEST(UsageCounter, MissingKeysReadAsZeroAndWrongValuesMakeTheFileCorrupt)
{
    TempDir dir;
    dir.write(QStringLiteral("usage.json"), R"({"chatCalls": 3})");
    UsageCounter counter(dir.path());
    EXPECT_EQ(counter.snapshot(), (UsageCounter::Snapshot{0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
    counter.addVisionUsage(100, 20);
    const QJsonObject written = fileJson(dir);
    EXPECT_EQ(written.value("chatCalls").toInteger(), 3);
    EXPECT_EQ(written.value("visionPromptTokens").toInteger(), 100);
    EXPECT_EQ(written.value("interventions").toInteger(), 0);

    // A fraction and a number written as a string each condemn the whole file, unlike a missing
    // key.
    for (const QByteArray& bad : {QByteArray(R"({"chatCalls": 2.5})"), QByteArray(R"({"interventions": "4"})")}) {
        SCOPED_TRACE(bad.toStdString());
        TempDir corrupt;
        corrupt.write(QStringLiteral("usage.json"), bad);
        // Nothing is added to this counter, so reading alone must set the bad file aside and start
        // from zero.
        EXPECT_EQ(UsageCounter(corrupt.path()).snapshot(), UsageCounter::Snapshot{});
        EXPECT_FALSE(corrupt.exists(QStringLiteral("usage.json")));
        // This must stop the test on an empty list, because first() below needs an element.
        ASSERT_EQ(corrupt.entries().size(), 1);
        EXPECT_TRUE(corrupt.entries().first().startsWith("usage.json.corrupt-"));
    }
}

// 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour through
// double would give ...992. The interventions start one below the qint64 maximum, so a single
// addition lands exactly on it.
TEST(UsageCounter, CountsBeyondTwoToThe53ReadBackUnchanged)
{
    TempDir dir;
    dir.write(QStringLiteral("usage.json"),
              R"({"mainPromptTokens": 9007199254740993, "interventions": 9223372036854775806})");
    UsageCounter counter(dir.path());
    EXPECT_EQ(counter.snapshot().mainPromptTokens, 9007199254740993LL);
    counter.addIntervention();
    EXPECT_EQ(UsageCounter(dir.path()).snapshot().interventions, std::numeric_limits<qint64>::max());
    EXPECT_EQ(UsageCounter(dir.path()).snapshot().mainPromptTokens, 9007199254740993LL);
}

TEST(UsageCounter, FailedSaveKeepsCountsAndTheNextSaveWritesThemAll)
{
    TempDir dir;
    UsageCounter counter(dir.path());
    // A folder where the file should be makes the save fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("usage.json")));
    LogCapture log;
    counter.addMainUsage(5, 1);
    EXPECT_EQ(counter.snapshot().chatCalls, 1);
    EXPECT_TRUE(log.lines().isEmpty()) << "a failed save is dropped quietly";

    // rmdir() removes only an empty folder, so this also shows that the failed save left nothing
    // inside.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("usage.json")));
    // Saves write totals, not differences: 5 + 7 = 12 prompt tokens and 1 + 2 = 3 completion
    // tokens reach the file, including those of the failed save.
    counter.addMainUsage(7, 2);
    const QJsonObject written = fileJson(dir);
    EXPECT_EQ(written.value("mainPromptTokens").toInteger(), 12);
    EXPECT_EQ(written.value("mainCompletionTokens").toInteger(), 3);
    EXPECT_EQ(written.value("chatCalls").toInteger(), 2);
}

} // namespace
