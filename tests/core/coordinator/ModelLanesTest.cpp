/*
 * Checks which provider each model lane gets from the stored cloud key, the market configuration
 * and the environment, and to which origins an API key may travel. A table of cases feeds one
 * parameterized test, which builds a single lane and compares its configuration, or expects no
 * provider at all. Separate tests cover what a table can't show: a key stored between two calls,
 * the log lines of refused lanes, and real requests to two local servers. Settings sit in a
 * temporary directory with an in-memory secret store, so no test sees another's keys.
 */
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include "coordinator/ModelLanes.h"
#include "llm/LLMProvider.h"
#include "storage/InMemorySecretStore.h"
#include "storage/MarketConfig.h"
#include "storage/SettingsStore.h"
#include "support/FakeHttpServer.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"

namespace {

// The address for lanes that have none of their own. The table test only reads configurations and
// sends nothing, so no server has to listen here.
const QString defaultURL = QStringLiteral("http://127.0.0.1:9/default");
// Shares its origin with the default address and differs in the path, so a test has to compare
// whole addresses to tell the managed route from the default one.
const QString backend = QStringLiteral("http://127.0.0.1:9/cloud");

// Names the lane a case asks for; build() turns it into the matching factory call.
enum class Lane
{
    main,
    vision,
    librarian,
    meme
};

// The configuration a lane should end up with. A case that has none expects the lane to be off,
// that is, a null provider.
struct Expected
{
    QString provider;
    QString url;
    QString model;
    QString key;
    // Relative to the base address. Managed vision is the one route in the table that uses a path
    // other than chat/completions.
    QString path;
    // Set on the managed route only.
    std::optional<QString> lane;
};

// One row of the table: the inputs a lane is built from and the route that should come out.
struct LaneCase
{
    const char* name;
    Lane lane;
    // The complete environment of the case. The test starts from an empty one, so variables set on
    // the developer's machine have no influence.
    QMap<QString, QString> environment;
    // Empty means that no key is stored, which rules out the managed route.
    QString cloudKey;
    MarketConfig market;
    std::optional<Expected> expected;
};

// GoogleTest finds this function by its name and argument type. With it a failure shows the case's
// name instead of the raw bytes of the struct.
void PrintTo(const LaneCase& c, std::ostream* os)
{
    *os << c.name;
}

// A configuration with every managed model set. The arguments let a row spoil one part at a time:
// the backend address, or the librarian model, which is empty in two rows.
MarketConfig market(const QString& url = backend, const QString& librarianModel = QStringLiteral("cloud-librarian"))
{
    MarketConfig config;
    config.backendBaseUrl = url;
    config.managedMainModelID = QStringLiteral("cloud-main");
    config.managedLibrarianModelID = librarianModel;
    config.managedVisionModelID = QStringLiteral("cloud-vision");
    return config;
}

// Sets all four main variables to values that differ from the defaults, so a lane that wrongly
// takes over the main address, model or provider name is noticed.
const QMap<QString, QString> mainEnv{{"MAIN_MODEL_ID", "env-main"},
                                     {"MAIN_MODEL_API_KEY", "main-key"},
                                     {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:9/main"},
                                     {"MAIN_MODEL_PROVIDER", "mainco"}};
// The model the librarian and meme lanes take when no model variable is set.
const QString flash = QStringLiteral("deepseek-ai/DeepSeek-V4-Flash");

const LaneCase laneCases[] = {
    {"managed main wins over the environment", Lane::main, mainEnv, "cloud-key", market(),
     Expected{"tobbinbuddy-cloud", backend, "cloud-main", "cloud-key", "chat/completions", QStringLiteral("main")}},
    {"managed vision posts to vision/completions",
     Lane::vision,
     {},
     "cloud-key",
     market(),
     Expected{"tobbinbuddy-cloud", backend, "cloud-vision", "cloud-key", "vision/completions",
              QStringLiteral("vision")}},
    {"managed meme is the librarian lane",
     Lane::meme,
     {},
     "cloud-key",
     market(),
     Expected{"tobbinbuddy-cloud", backend, "cloud-librarian", "cloud-key", "chat/completions",
              QStringLiteral("librarian")}},
    {"environment main", Lane::main, mainEnv, "", market(),
     Expected{"mainco", "http://127.0.0.1:9/main", "env-main", "main-key", "chat/completions", std::nullopt}},
    {"main without a model id is off whatever the key",
     Lane::main,
     {{"MAIN_MODEL_API_KEY", "main-key"}},
     "",
     market(),
     std::nullopt},
    {"main tries no other key variable",
     Lane::main,
     {{"MAIN_MODEL_ID", "env-main"}, {"VISION_MODEL_API_KEY", "v"}, {"LIBRARIAN_MODEL_API_KEY", "l"}},
     "",
     market(),
     std::nullopt},
    {"an unparsable main base URL turns the lane off",
     Lane::main,
     {{"MAIN_MODEL_ID", "env-main"}, {"MAIN_MODEL_API_KEY", "k"}, {"MAIN_MODEL_BASE_URL", "http://exa mple:x/"}},
     "",
     market(),
     std::nullopt},
    {"vision borrows the main key but not its address or name",
     Lane::vision,
     {{"MAIN_MODEL_ID", "env-main"},
      {"MAIN_MODEL_API_KEY", "main-key"},
      {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:9/main"},
      {"MAIN_MODEL_PROVIDER", "mainco"},
      {"VISION_MODEL_ID", "env-vision"}},
     "",
     market(),
     Expected{"deepinfra", defaultURL, "env-vision", "main-key", "chat/completions", std::nullopt}},
    {"vision without its model id is off", Lane::vision, mainEnv, "", market(), std::nullopt},
    {"librarian takes the default model and the main key at the default address", Lane::librarian, mainEnv, "",
     market(), Expected{"deepinfra", defaultURL, flash, "main-key", "chat/completions", std::nullopt}},
    {"only a meme key: the meme lane works",
     Lane::meme,
     {{"MEME_MODEL_API_KEY", "meme-key"}},
     "",
     market(),
     Expected{"meme", defaultURL, flash, "meme-key", "chat/completions", std::nullopt}},
    {"only a meme key: the librarian lane is off",
     Lane::librarian,
     {{"MEME_MODEL_API_KEY", "meme-key"}},
     "",
     market(),
     std::nullopt},
    {"an empty managed librarian model leaves the librarian on the environment",
     Lane::librarian,
     {{"LIBRARIAN_MODEL_ID", "env-lib"}, {"LIBRARIAN_MODEL_API_KEY", "lib-key"}},
     "cloud-key",
     market(backend, ""),
     Expected{"deepinfra", defaultURL, "env-lib", "lib-key", "chat/completions", std::nullopt}},
    {"an empty managed librarian model still lets main be managed",
     Lane::main,
     {},
     "cloud-key",
     market(backend, ""),
     Expected{"tobbinbuddy-cloud", backend, "cloud-main", "cloud-key", "chat/completions", QStringLiteral("main")}},
    // The provider key rides in a header: only over https, or plain http to this machine.
    {"an https main address elsewhere is used",
     Lane::main,
     {{"MAIN_MODEL_ID", "env-main"}, {"MAIN_MODEL_API_KEY", "k"}, {"MAIN_MODEL_BASE_URL", "https://models.example/v1"}},
     "",
     market(),
     Expected{"deepinfra", "https://models.example/v1", "env-main", "k", "chat/completions", std::nullopt}},
    {"a plain-http main address elsewhere turns the lane off",
     Lane::main,
     {{"MAIN_MODEL_ID", "env-main"}, {"MAIN_MODEL_API_KEY", "k"}, {"MAIN_MODEL_BASE_URL", "http://models.example/v1"}},
     "",
     market(),
     std::nullopt},
    {"an ftp vision address turns the lane off",
     Lane::vision,
     {{"VISION_MODEL_ID", "env-vision"}, {"MAIN_MODEL_API_KEY", "k"}, {"VISION_MODEL_BASE_URL", "ftp://127.0.0.1/v1"}},
     "",
     market(),
     std::nullopt},
    // A key goes only to the origin it was given for: the main key serves another lane only at the main origin.
    {"the librarian keeps the main key from the default endpoint when the main lane is elsewhere",
     Lane::librarian,
     {{"MAIN_MODEL_API_KEY", "main-key"}, {"MAIN_MODEL_BASE_URL", "https://llm.example/v1"}},
     "",
     market(),
     std::nullopt},
    {"so does the meme lane",
     Lane::meme,
     {{"MAIN_MODEL_API_KEY", "main-key"}, {"MAIN_MODEL_BASE_URL", "https://llm.example/v1"}},
     "",
     market(),
     std::nullopt},
    {"so does a vision lane without an address of its own",
     Lane::vision,
     {{"VISION_MODEL_ID", "env-vision"},
      {"MAIN_MODEL_API_KEY", "main-key"},
      {"MAIN_MODEL_BASE_URL", "https://llm.example/v1"}},
     "",
     market(),
     std::nullopt},
    {"and a vision address elsewhere than the default main endpoint",
     Lane::vision,
     {{"VISION_MODEL_ID", "env-vision"},
      {"MAIN_MODEL_API_KEY", "main-key"},
      {"VISION_MODEL_BASE_URL", "https://vision.example/v1"}},
     "",
     market(),
     std::nullopt},
    {"a vision address at the main origin borrows the main key",
     Lane::vision,
     {{"VISION_MODEL_ID", "env-vision"},
      {"MAIN_MODEL_API_KEY", "main-key"},
      {"MAIN_MODEL_BASE_URL", "HTTPS://LLM.example:443/v1"},
      {"VISION_MODEL_BASE_URL", "https://llm.example/vision"}},
     "",
     market(),
     Expected{"deepinfra", "https://llm.example/vision", "env-vision", "main-key", "chat/completions", std::nullopt}},
    {"another port is another origin",
     Lane::librarian,
     {{"MAIN_MODEL_API_KEY", "main-key"}, {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:10/default"}},
     "",
     market(),
     std::nullopt},
    {"another path at the same origin is the same endpoint",
     Lane::librarian,
     {{"MAIN_MODEL_API_KEY", "main-key"}, {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:9/other"}},
     "",
     market(),
     Expected{"deepinfra", defaultURL, flash, "main-key", "chat/completions", std::nullopt}},
    {"a lane's own key goes to its own address",
     Lane::librarian,
     {{"LIBRARIAN_MODEL_API_KEY", "lib-key"},
      {"MAIN_MODEL_API_KEY", "main-key"},
      {"MAIN_MODEL_BASE_URL", "https://llm.example/v1"}},
     "",
     market(),
     Expected{"deepinfra", defaultURL, flash, "lib-key", "chat/completions", std::nullopt}},
    {"and a vision key to the vision address",
     Lane::vision,
     {{"VISION_MODEL_ID", "env-vision"},
      {"VISION_MODEL_API_KEY", "vision-key"},
      {"MAIN_MODEL_API_KEY", "main-key"},
      {"VISION_MODEL_BASE_URL", "https://vision.example/v1"}},
     "",
     market(),
     Expected{"deepinfra", "https://vision.example/v1", "env-vision", "vision-key", "chat/completions", std::nullopt}},
    {"the managed route is untouched by the rule",
     Lane::meme,
     {{"MAIN_MODEL_API_KEY", "main-key"}, {"MAIN_MODEL_BASE_URL", "https://llm.example/v1"}},
     "cloud-key",
     market(),
     Expected{"tobbinbuddy-cloud", backend, "cloud-librarian", "cloud-key", "chat/completions",
              QStringLiteral("librarian")}},
    {"an ftp backend turns the managed route off", Lane::main, mainEnv, "cloud-key",
     market(QStringLiteral("ftp://127.0.0.1/cloud")),
     Expected{"mainco", "http://127.0.0.1:9/main", "env-main", "main-key", "chat/completions", std::nullopt}},
    {"a backend without a host turns the managed route off",
     Lane::meme,
     {{"MEME_MODEL_API_KEY", "meme-key"}},
     "cloud-key",
     market(QStringLiteral("http:///cloud")),
     Expected{"meme", defaultURL, flash, "meme-key", "chat/completions", std::nullopt}},
};

// Gives each case its own directory, secret store and network manager.
class ModelLanesTest : public ::testing::TestWithParam<LaneCase>
{
protected:
    TempDir dir;
    // Keeps keys in memory, so the test neither reads nor changes the keychain of the machine it
    // runs on.
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Declared after the directory and the secret store because it is built from both; members are
    // initialized in the order of declaration.
    SettingsStore settings{dir.path(), KeychainHelper(secrets)};
    QNetworkAccessManager network;
};

// Calls the factory for the lane. A null result means that the lane is off, which callers must
// check before using it.
std::shared_ptr<LLMProvider> build(const ModelLanes& lanes, Lane lane)
{
    switch (lane) {
    case Lane::main:
        return lanes.makeMainProvider();
    case Lane::vision:
        return lanes.makeVisionProvider();
    case Lane::librarian:
        return lanes.makeLibrarianProvider();
    case Lane::meme:
        return lanes.makeMemeProvider();
    }
    // Reached only for a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new lane is not handled.
    return nullptr;
}

TEST_P(ModelLanesTest, EachLaneTakesItsRoute)
{
    const LaneCase& c = GetParam();
    if (!c.cloudKey.isEmpty())
        settings.setCloudAccessKey(c.cloudKey);
    QProcessEnvironment environment;
    // Copies the row's variables into the type the lanes expect; a variable the row doesn't
    // mention stays unset.
    for (auto it = c.environment.begin(); it != c.environment.end(); ++it)
        environment.insert(it.key(), it.value());
    // The environment is captured by value, as it doesn't change after this point. The tests below
    // capture it by reference because they do change it.
    ModelLanes lanes(
        settings, c.market, &network, [environment] { return environment; }, defaultURL);

    const auto provider = build(lanes, c.lane);
    // Compares presence first. An assertion is needed because the checks that follow read both the
    // provider and the expected route.
    ASSERT_EQ(provider != nullptr, c.expected.has_value()) << c.name;
    // A row that expects the lane to be off is finished here.
    if (!provider)
        return;
    const LLMConfiguration configuration = provider->configuration();
    EXPECT_EQ(configuration.providerName, c.expected->provider) << c.name;
    // Compared as URLs and not as text, so both sides go through the same parser.
    EXPECT_EQ(configuration.baseURL, QUrl(c.expected->url)) << c.name;
    EXPECT_EQ(configuration.modelID, c.expected->model) << c.name;
    EXPECT_EQ(configuration.apiKey, c.expected->key) << c.name;
    EXPECT_EQ(configuration.completionsPath, c.expected->path) << c.name;
    EXPECT_EQ(configuration.lane, c.expected->lane) << c.name;
    // The cloud key has a header of its own, and that header belongs to the managed route alone.
    // An expected lane name marks that route, so the two must agree in every row.
    EXPECT_EQ(configuration.useCloudAccessKeyHeader, c.expected->lane.has_value()) << c.name;
    EXPECT_TRUE(configuration.includeStreamUsage) << c.name;
}

// No name generator is given, so the cases are numbered: their names hold spaces and punctuation,
// which test names may not contain. The name appears in the failure text instead.
INSTANTIATE_TEST_SUITE_P(Routes, ModelLanesTest, ::testing::ValuesIn(laneCases));

TEST(ModelLanes, ProvidersAreBuiltPerRequestSoAStoredKeyMovesTheLaneAtTheNextCall)
{
    TempDir dir;
    SettingsStore settings(dir.path(), KeychainHelper(std::make_shared<InMemorySecretStore>()));
    QNetworkAccessManager network;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("env-main"));
    environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key"));
    // Kept in a variable that lives as long as the lanes, which are built from it.
    const MarketConfig config = market();
    // Captured by reference, so that a variable changed later in the test is seen at the next
    // call.
    ModelLanes lanes(
        settings, config, &network, [&environment] { return environment; }, defaultURL);

    const auto first = lanes.makeMainProvider();
    const auto second = lanes.makeMainProvider();
    ASSERT_TRUE(first && second);
    // Two calls with the same inputs still give two objects: nothing is cached between calls.
    EXPECT_NE(first.get(), second.get());
    // The notes backend depends on the cloud key, and none is stored yet; the main model key
    // doesn't count.
    EXPECT_FALSE(lanes.notesBackendAvailable());

    settings.setCloudAccessKey(QStringLiteral("cloud-key"));
    // The same lanes object now takes the managed route, with no rebuild in between.
    EXPECT_EQ(lanes.makeMainProvider()->configuration().providerName, QStringLiteral("tobbinbuddy-cloud"));
    EXPECT_EQ(first->configuration().providerName, QStringLiteral("deepinfra")) << "a built provider keeps its route";
    // A static function that gets its inputs as arguments, so it can be checked without a lanes
    // object.
    const auto notes = ModelLanes::makeNotesBackendConfig(settings, config, environment);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->baseURL, QUrl(backend));
    EXPECT_EQ(notes->cloudAccessKey, QStringLiteral("cloud-key"));

    // An empty stored key and an empty variable count as no key.
    settings.setCloudAccessKey(QString());
    // The key can come from the store or from this variable. Both are made empty, since either one
    // with a value would keep the managed route on.
    environment.insert(SettingsStore::cloudAccessKeyVariable(), QString());
    EXPECT_EQ(lanes.makeMainProvider()->configuration().providerName, QStringLiteral("deepinfra"));
    EXPECT_FALSE(lanes.notesBackendAvailable());
}

TEST(ModelLanes, ALaneRefusedForItsAddressSaysWhyOnce)
{
    TempDir dir;
    SettingsStore settings(dir.path(), KeychainHelper(std::make_shared<InMemorySecretStore>()));
    QNetworkAccessManager network;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("env-main"));
    environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key-123"));
    // The address carries a user name and a password, plain http and a host other than this
    // machine. The expected log line shows the address without the user part.
    environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), QStringLiteral("http://user:pw@models.example/v1"));
    const MarketConfig config = market();
    // The librarian lane has no address variable: its endpoint is the default one.
    ModelLanes lanes(
        settings, config, &network, [&environment] { return environment; }, QStringLiteral("http://models.example/v1"));
    LogCapture log;

    // Asked twice on purpose: both calls must give no provider, but only the first may write a
    // line.
    EXPECT_FALSE(lanes.makeMainProvider());
    EXPECT_FALSE(lanes.makeMainProvider());
    // The librarian is refused for the default address given above and not for the main variable,
    // so its line names the default provider endpoint.
    EXPECT_FALSE(lanes.makeLibrarianProvider());
    // Comparing the complete list shows three things at once: one line per lane, the right
    // wording, and neither the key nor the password in the log.
    EXPECT_EQ(
        log.lines(),
        (QStringList{"daror: main model lane is off: its API key is sent only over https, or plain http to this "
                     "machine, and MAIN_MODEL_BASE_URL is http://models.example/v1",
                     "daror: librarian model lane is off: its API key is sent only over https, or plain http to this "
                     "machine, and the default provider endpoint is http://models.example/v1"}));
}

TEST(ModelLanes, NoRequestCarryingTheMainKeyReachesAnotherOrigin)
{
    // The user's own provider, and the built-in default provider every lane without an address would use.
    FakeHttpServer mine;
    FakeHttpServer foreign;
    // Both servers give the same valid streamed answer, one piece of text and the end mark. A key
    // sent to the wrong place would therefore succeed and be seen in the count, not hidden behind
    // an error.
    for (FakeHttpServer* server : {&mine, &foreign}) {
        server->setHandler([](const FakeRequest&) -> std::optional<FakeResponse> {
            return FakeResponse::sse(
                {"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n", "data: [DONE]\n\n"});
        });
    }
    // A value found nowhere else in the test, so looking for it in a header can't match by
    // accident.
    const QString mainKey = QStringLiteral("main-key-4c2e");
    TempDir dir;
    SettingsStore settings(dir.path(), KeychainHelper(std::make_shared<InMemorySecretStore>()));
    QNetworkAccessManager network;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("env-main"));
    environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), mainKey);
    // The two servers share the host and differ in their port, which is enough to make them
    // different origins.
    environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), mine.baseUrl().toString() + QStringLiteral("/v1"));
    // Without a model id the vision lane would be off for that reason, and the rule about the key
    // would not be tried.
    environment.insert(QStringLiteral("VISION_MODEL_ID"), QStringLiteral("env-vision"));
    const MarketConfig config = market();
    ModelLanes lanes(
        settings, config, &network, [&environment] { return environment; },
        foreign.baseUrl().toString() + QStringLiteral("/v1"));
    LogCapture log;

    // Sends one short request, waits for the end and returns the error, or null when it succeeded.
    // The provider must not be null.
    const auto send = [](const std::shared_ptr<LLMProvider>& provider) {
        const QList<LLMMessage> messages{
            LLMMessage{LLMMessage::Role::user, QStringLiteral("hi"), std::nullopt, std::nullopt, std::nullopt}};
        return QCoro::waitFor(catching(provider->completeWithUsage(messages, 16, 0.1, LLMResponseFormat::text())))
            .error;
    };
    // The second round repeats every refusal, which is what shows that each is logged once only.
    for (int round = 0; round < 2; ++round) {
        for (const Lane lane : {Lane::main, Lane::vision, Lane::librarian, Lane::meme}) {
            // Only the main lane gives a provider here. The other three have no key of their own
            // and may not take the main key to the default server.
            if (const auto provider = build(lanes, lane)) {
                EXPECT_EQ(send(provider), nullptr);
            }
        }
    }
    EXPECT_EQ(mine.requestCount(), 2) << "the main lane, once a round";
    EXPECT_EQ(foreign.requestCount(), 0);
    // Both addresses appear as origins, without the /v1 that was added to them above.
    const QString reason = QStringLiteral("MAIN_MODEL_API_KEY is sent only to %1, not to %2")
                               .arg(mine.baseUrl().toString(), foreign.baseUrl().toString());
    // Two rounds refuse three lanes, six refusals in all, yet there are three lines.
    EXPECT_EQ(log.lines(),
              (QStringList{
                  "daror: vision model lane is not configured: " + reason + "; set VISION_MODEL_API_KEY for it",
                  "daror: librarian model lane is not configured: " + reason + "; set LIBRARIAN_MODEL_API_KEY for it",
                  "daror: meme model lane is not configured: " + reason + "; set MEME_MODEL_API_KEY for it"}))
        << "said once per lane";
    // The same refusal is available as data, the variable to set and the reason, for callers that
    // show it rather than log it.
    const auto refusal = lanes.borrowedKeyRefusal(ModelLanes::Kind::librarian);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->variable, QStringLiteral("LIBRARIAN_MODEL_API_KEY"));
    EXPECT_EQ(refusal->reason, reason);
    // The main lane uses its own key and borrows none, so there is nothing to refuse.
    EXPECT_FALSE(lanes.borrowedKeyRefusal(ModelLanes::Kind::main));

    // The lane's own key goes to the default provider; the main key still does not.
    environment.insert(QStringLiteral("LIBRARIAN_MODEL_API_KEY"), QStringLiteral("librarian-key"));
    // The variable set just above is picked up at once, because the environment is read through
    // the reference. This is the first request the default server gets.
    EXPECT_EQ(send(lanes.makeLibrarianProvider()), nullptr);
    EXPECT_FALSE(lanes.borrowedKeyRefusal(ModelLanes::Kind::librarian));
    // An assertion, since the next line reads the last request and needs one to be there.
    ASSERT_EQ(foreign.requestCount(), 1);
    EXPECT_EQ(foreign.lastRequest().header("Authorization"), "Bearer librarian-key");
    // Goes through all requests of the default server, so the main key is looked for in each of
    // them and not just in the last.
    for (const FakeRequest& request : foreign.requests())
        EXPECT_FALSE(request.header("Authorization").contains(mainKey.toUtf8()));
}

} // namespace
