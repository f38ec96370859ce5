/*
 * Checks when a managed provider configuration is handed out and what it contains. Each call
 * passes the consent flag, the cloud key, the market configuration and a lane; the result is
 * either a full configuration or nothing. The tests first pin the fields for each lane, then take
 * away one precondition at a time, and finally vary the base address while the rest stays valid,
 * so a refusal there can only come from the address.
 */
#include <gtest/gtest.h>

#include "storage/ProviderRouting.h"

namespace {

using Lane = ProviderRouting::Lane;
const std::optional<QString> kKey = QStringLiteral("ck-123");

TEST(ProviderRoutingTest, ManagedLanesAreBuiltFromTheMarketConfig)
{
    MarketConfig market;
    market.backendBaseUrl = "https://cloud.example/v1";
    market.managedMainModelID = "main-m";
    market.managedLibrarianModelID = "lib-m";
    market.managedVisionModelID = "vis-m";

    struct Case
    {
        Lane lane;
        const char* model;
        const char* path;
        const char* text;
    };
    // The lanes differ in model, path and lane text. Vision alone uses its own completions path;
    // the librarian shares the main one.
    for (const Case& c : {Case{Lane::main, "main-m", "chat/completions", "main"},
                          Case{Lane::librarian, "lib-m", "chat/completions", "librarian"},
                          Case{Lane::vision, "vis-m", "vision/completions", "vision"}}) {
        SCOPED_TRACE(c.text);
        const auto config = ProviderRouting::configuration(true, kKey, market, c.lane);
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->providerName, "tobbinbuddy-cloud");
        EXPECT_EQ(config->baseURL, QUrl("https://cloud.example/v1"));
        EXPECT_EQ(config->modelID, c.model);
        EXPECT_EQ(config->apiKey, "ck-123");
        EXPECT_TRUE(config->includeStreamUsage);
        EXPECT_TRUE(config->useCloudAccessKeyHeader);
        EXPECT_EQ(config->completionsPath, c.path);
        EXPECT_EQ(config->lane, c.text);
    }
}

TEST(ProviderRoutingTest, NothingWithoutConsentKeyOrModel)
{
    const MarketConfig market;
    for (Lane lane : {Lane::main, Lane::librarian, Lane::vision}) {
        EXPECT_FALSE(ProviderRouting::configuration(false, kKey, market, lane));
        EXPECT_FALSE(ProviderRouting::configuration(true, std::nullopt, market, lane));
        EXPECT_FALSE(ProviderRouting::configuration(true, QString(), market, lane));
        // The built-in placeholder address is usable once a key is present.
        EXPECT_TRUE(ProviderRouting::configuration(true, kKey, market, lane));
    }
    // A missing model disables only its own lane: with the vision ID empty, the main and librarian
    // lanes still get a configuration.
    MarketConfig noVision;
    noVision.managedVisionModelID = "";
    EXPECT_FALSE(ProviderRouting::configuration(true, kKey, noVision, Lane::vision));
    EXPECT_TRUE(ProviderRouting::configuration(true, kKey, noVision, Lane::main));
    EXPECT_TRUE(ProviderRouting::configuration(true, kKey, noVision, Lane::librarian));
}

// The cloud access key rides in a request header: it must never cross the network unencrypted.
TEST(ProviderRoutingTest, BaseAddressMustBeHttpsOrLoopbackHttp)
{
    struct Case
    {
        const char* address;
        bool accepted;
    };
    const Case cases[] = {
        {"https://cloud.example/v1", true},
        {"https://cloud.example:8443", true},
        {"http://127.0.0.1:8080/v1", true},
        {"http://127.9.9.9/v1", true},
        {"http://[::1]:9000/v1", true},
        {"http://localhost:9000/v1", true},
        {"http://cloud.example/v1", false},
        {"http://192.168.1.5/v1", false},
        {"http://localhost.example.com/v1", false},
        {"ftp://cloud.example/v1", false},
        {"HTTPS://cloud.example/v1", false},
        {"Https://cloud.example/v1", false},
        {"httpx://cloud.example/v1", false},
        {"https:///v1", false},
        {"https:cloud.example", false},
        {"/v1/only-a-path", false},
        {"https://cloud example/v1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        MarketConfig market;
        market.backendBaseUrl = c.address;
        const auto config = ProviderRouting::configuration(true, kKey, market, Lane::main);
        EXPECT_EQ(config.has_value(), c.accepted);
        if (config) {
            // An accepted address is passed on as written, with its port and path and without a
            // slash added.
            EXPECT_EQ(config->baseURL, QUrl(c.address));
        }
    }
}

} // namespace
