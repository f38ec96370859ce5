/*
 * Checks how the market configuration is decoded from JSON and which source wins when several
 * exist. Single-file loading is covered first, because the search builds on it: a source that
 * gives no configuration hands over to the next one, ending at the built-in values. Log lines are
 * captured alongside the results, since a file that is absent must stay quiet while one that can't
 * be decoded must leave a line.
 */
#include <gtest/gtest.h>

#include "storage/MarketConfig.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

// Starts from an empty environment, so nothing set on the machine running the tests can leak into
// the search. A null path still defines the variable, with an empty value.
QProcessEnvironment environmentWith(const QString& marketPath)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("MARKET_CONFIG_PATH"), marketPath);
    return env;
}

TEST(MarketConfigTest, PlaceholderHoldsTheBuiltInValues)
{
    const MarketConfig p = MarketConfig::placeholder();
    EXPECT_EQ(p, MarketConfig{});
    EXPECT_EQ(p.backendBaseUrl, "https://cloud.quillmere.invalid/v1");
    EXPECT_EQ(p.managedMainModelID, "gemini-3.5-flash-lite");
    EXPECT_EQ(p.managedLibrarianModelID, "deepseek-ai/DeepSeek-V4-Flash");
    EXPECT_EQ(p.managedVisionModelID, "gemini-3.5-flash-lite");
    EXPECT_TRUE(p.appcastUrl.endsWith("/quillmere/appcast.xml"));
    EXPECT_TRUE(p.downloadUrl.endsWith("/quillmere/download"));
}

TEST(MarketConfigTest, DecodesPartialFilesAndRejectsWrongTypes)
{
    TempDir dir;
    struct Case
    {
        const char* json;
        bool decodes;
    };
    // Unknown keys are ignored and null counts as a missing key, so both leave defaults in place.
    // A known key with the wrong type rejects the whole file, as do a top-level array and
    // truncated JSON.
    const Case cases[] = {
        {R"({"managedMainModelID": "m1"})", true},
        {R"({"managedMainModelID": "m1", "backendBaseUrl": null, "notes": [1, 2]})", true},
        {R"({"backendBaseUrl": 5})", false},
        {R"({"managedVisionModelID": true})", false},
        {R"(["managedMainModelID"])", false},
        {R"({"managedMainModelID": )", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        dir.write("market.json", c.json);
        // Created anew for each case, so the count of one line below belongs to this case alone.
        LogCapture log;
        const auto config = MarketConfig::loadFile(dir.file("market.json"));
        // Has to be fatal, because the accepted branch dereferences the optional.
        ASSERT_EQ(config.has_value(), c.decodes);
        if (c.decodes) {
            // Starting from the defaults and changing one field proves that keys left out of the
            // file keep their built-in values.
            MarketConfig expected;
            expected.managedMainModelID = "m1";
            EXPECT_EQ(*config, expected);
            EXPECT_TRUE(log.lines().isEmpty());
        } else {
            ASSERT_EQ(log.lines().size(), 1);
            EXPECT_TRUE(log.lines().first().startsWith("daror: market config market.json didn't decode, ignoring it: "))
                << log.lines().first().toStdString();
        }
    }
}

TEST(MarketConfigTest, MissingFileGivesNothingWithoutALogLine)
{
    TempDir dir;
    LogCapture log;
    EXPECT_EQ(MarketConfig::loadFile(dir.file("absent.json")), std::nullopt);
    EXPECT_EQ(MarketConfig::loadFile(dir.path()), std::nullopt); // a folder is unreadable as a file
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(MarketConfigTest, SearchOrderEnvironmentThenWorkingDirectoryThenBundleThenPlaceholder)
{
    TempDir dir;
    dir.write("env.json", R"({"managedMainModelID": "from-env"})");
    dir.write("Config/market.json", R"({"managedMainModelID": "from-cwd"})");
    dir.write("bundle.json", R"({"managedMainModelID": "from-bundle"})");
    dir.write("broken.json", R"({"backendBaseUrl": 5})");
    const QString bundle = dir.file("bundle.json");

    EXPECT_EQ(MarketConfig::load(environmentWith(dir.file("env.json")), dir.path(), bundle).managedMainModelID,
              "from-env");
    // Empty variable, missing file: on to the working directory without a log line.
    for (const QString& path : {QString(), dir.file("nowhere.json")}) {
        LogCapture log;
        EXPECT_EQ(MarketConfig::load(environmentWith(path), dir.path(), bundle).managedMainModelID, "from-cwd");
        EXPECT_TRUE(log.lines().isEmpty());
    }
    {
        // A broken file named by the variable doesn't end the search: the result still comes from
        // the working directory, but unlike a missing file it is logged.
        LogCapture log;
        EXPECT_EQ(MarketConfig::load(environmentWith(dir.file("broken.json")), dir.path(), bundle).managedMainModelID,
                  "from-cwd");
        EXPECT_TRUE(log.contains("market config broken.json didn't decode"));
    }
    // A folder without Config/market.json makes the working directory step fail, which leaves the
    // bundle, and then the placeholder once the bundle path is missing too.
    TempDir empty;
    EXPECT_EQ(MarketConfig::load(QProcessEnvironment(), empty.path(), bundle).managedMainModelID, "from-bundle");
    EXPECT_EQ(MarketConfig::load(QProcessEnvironment(), empty.path(), empty.file("none.json")),
              MarketConfig::placeholder());
}

TEST(MarketConfigTest, BundledResourceDecodes)
{
    LogCapture log;
    const auto bundled = MarketConfig::loadFile(MarketConfig::bundledResourcePath());
    ASSERT_TRUE(bundled.has_value());
    // Ties the shipped resource to the compiled defaults: changing a value in one without the
    // other fails here.
    EXPECT_EQ(*bundled, MarketConfig::placeholder());
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
