/*
 * Gives the coordinator tests an AppCoordinator whose clock, poll scheduler, permissions, front
 * app, secrets and model server are fakes held by the test. SetUp() points the environment at the
 * local server. A test then writes its files, adjusts the environment or the calendar provider,
 * and calls create(), which copies those settings into the options. From then on it steers through
 * the shared fakes and waits for coroutines with run().
 */
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <memory>

#include "checkins/FrontmostAppProviding.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/ManualPollScheduler.h"
#include "coordinator/PermissionProviding.h"
#include "storage/InMemorySecretStore.h"
#include "support/ModelStream.h"
#include "support/CoordinatorFakes.h"
#include "support/FakeHttpServer.h"
#include "support/TempDir.h"
#include "util/Clock.h"
#include "util/Log.h"

namespace CoordinatorTest {

// An impossible date gives an invalid QDateTime, not an error.
inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A streamed model reply carrying `text`.
inline FakeResponse modelReply(const QString& text)
{
    return streamedReply({text});
}

using FakePermissions = ScriptedPermissions;

// Both fields are read at each call, so a test can change them while the coordinator already holds
// the object.
class FakeFrontmost : public FrontmostAppProviding
{
public:
    std::optional<FrontmostApp> app;
    double idle = 0;
    std::optional<FrontmostApp> frontmostApp() override { return app; }
    double idleSeconds() override { return idle; }
};

// A coordinator over a temporary data folder with every model lane on a local server.
class Fixture : public ::testing::Test
{
protected:
    TempDir dir;
    FakeHttpServer server;
    FakeClock clock{utc(2025, 3, 14, 18, 5, 9)};
    std::shared_ptr<FakeFrontmost> frontmost = std::make_shared<FakeFrontmost>();
    std::shared_ptr<ManualPollScheduler> scheduler = std::make_shared<ManualPollScheduler>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    QProcessEnvironment environment;
    // Absent: the coordinator's default.
    std::shared_ptr<CalendarDataProviding> calendarProvider;
    // Declared last so that it is destroyed first: the options carry a bare pointer to clock,
    // which has to outlive it.
    std::unique_ptr<AppCoordinator> coordinator;

    void SetUp() override
    {
        const QString base = server.baseUrl().toString();
        environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("test-model"));
        environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("sk-main-secret-key-WXYZ"));
        environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), base);
        environment.insert(QStringLiteral("CANVAS_BASE_URL"), base);
        // SetUp() does not create this file. A test that wants a market configuration writes one
        // and replaces the variable before create().
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("no-market.json")));
        server.setHandler([](const FakeRequest&) -> std::optional<FakeResponse> { return std::nullopt; });
    }

    void create(std::shared_ptr<const AudioEncoding> audioEncoding = nullptr)
    {
        AppCoordinatorOptions options;
        options.audioEncoding = std::move(audioEncoding);
        options.directory = dir.path();
        options.frontmostProvider = frontmost;
        options.permissions = permissions;
        options.calendarProvider = calendarProvider;
        options.clock = &clock;
        options.scheduler = scheduler;
        options.environment = environment;
        options.secretStore = secrets;
        options.formatting = std::make_shared<FixedFormatting>();
        options.defaultProviderBaseURL = server.baseUrl().toString();
        options.bundledMemesDirectory = std::optional<QString>();
        // A second call builds the new coordinator before the old one is destroyed, so reset()
        // first if the two must not overlap on the same folder.
        coordinator = std::make_unique<AppCoordinator>(options);
    }

    // Blocks until the task ends but keeps Qt events running meanwhile, so that queued resumptions
    // can arrive.
    template <typename T> T run(QCoro::Task<T>&& task) { return QCoro::waitFor(std::move(task)); }
    void run(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

    // Counts exact path matches, whatever the request method.
    int requestsTo(const QString& path) const
    {
        int count = 0;
        for (const FakeRequest& request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
};

} // namespace CoordinatorTest
