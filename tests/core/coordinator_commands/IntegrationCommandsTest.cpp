/*
 * Drives the integration commands against a local fake HTTP server and the fixture's secret store,
 * environment map and calendar. A test runs a command through wait(), then checks its answer
 * together with what it left behind in shared state: the published Canvas status, the stored
 * token, the permission, or the refresh count. The server's address goes into the environment
 * before a sync, because that is where the Canvas base URL is taken from here.
 */
#include "CommandsFixture.h"

#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"

namespace {

class IntegrationCommandsTest : public CommandsFixture
{
};

TEST_F(IntegrationCommandsTest, TheCanvasTokenIsSavedDeletedAndTheEnvironmentTokenStepsIn)
{
    FakeHttpServer server;
    server.setHandler([](const FakeRequest&) -> std::optional<FakeResponse> { return FakeResponse::json("[]"); });
    environment.insert("CANVAS_BASE_URL", server.baseUrl().toString());

    EXPECT_EQ(wait(integrations.syncCanvasNow()), "no Canvas token — paste one above first");
    EXPECT_EQ(state.canvasStatus.lastStatus, CanvasSyncState().lastStatus) << "status untouched";
    EXPECT_EQ(refreshes, 0);

    // The spaces around the token are deliberate, so any trimming on save would show up below.
    wait(integrations.saveCanvasAPIToken(" stored-token "));
    EXPECT_EQ(secrets->itemCount(), 1);
    EXPECT_EQ(settings.canvasAPIToken(environment), " stored-token ") << "kept exactly as given";
    EXPECT_EQ(wait(integrations.syncCanvasNow()), "synced 0 courses, 0 deadlines");
    ASSERT_GE(server.requestCount(), 1);
    // Two spaces are expected: one ends the "Bearer " prefix, the other begins the stored token.
    // Trimming the header drops the token's trailing space from the comparison.
    EXPECT_EQ(server.lastRequest().header("Authorization").trimmed(), "Bearer  stored-token");
    EXPECT_TRUE(state.canvasStatus.lastSyncAt.has_value());

    // Saving an empty token deletes the secret item instead of storing an empty one.
    wait(integrations.saveCanvasAPIToken(""));
    EXPECT_EQ(secrets->itemCount(), 0);
    EXPECT_EQ(wait(integrations.syncCanvasNow()), "no Canvas token — paste one above first");
    environment.insert("CANVAS_API_TOKEN", "env-token");
    EXPECT_EQ(wait(integrations.syncCanvasNow()), "synced 0 courses, 0 deadlines");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer env-token");
}

TEST_F(IntegrationCommandsTest, ARefusedCanvasTokenIsAnsweredAndPublished)
{
    FakeHttpServer server;
    server.setHandler(
        [](const FakeRequest&) -> std::optional<FakeResponse> { return FakeResponse::withStatus(401, "{}"); });
    environment.insert("CANVAS_BASE_URL", server.baseUrl().toString());
    environment.insert("CANVAS_API_TOKEN", "stale");
    EXPECT_EQ(wait(integrations.syncCanvasNow()), "Canvas token rejected (401) — generate a fresh token");
    EXPECT_EQ(state.canvasStatus.lastStatus, "failed");
    // A refused sync refreshes once, while a sync without a token or key refreshes nothing.
    EXPECT_EQ(refreshes, 1);
}

TEST_F(IntegrationCommandsTest, CloudSyncWithoutAKeySaysSoAndDoesNothingElse)
{
    EXPECT_EQ(wait(integrations.syncNow()), IntegrationCommands::missingCloudKeyNotice());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(IntegrationCommandsTest, AccessRequestsRefreshWhateverTheAnswer)
{
    grantCalendar = false;
    wait(integrations.requestRemindersAccess());
    EXPECT_EQ(calendar.authorizationStatus(CalendarEntity::reminders), PermissionState::denied);
    grantCalendar = true;
    wait(integrations.requestCalendarAccess());
    EXPECT_EQ(calendar.authorizationStatus(CalendarEntity::events), PermissionState::granted);
    EXPECT_EQ(refreshes, 2);
}

} // namespace
