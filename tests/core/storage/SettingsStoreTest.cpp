/*
 * Checks the settings store: how the settings record is loaded, changed and saved as
 * settings.json, and how secrets, keys and model choices are resolved from the keychain and the
 * environment. Changes go through an update callback that edits the record in memory and then
 * saves the whole of it, so tests make a change, then reopen the folder with a second store or
 * read the file directly. An empty directory argument gives a store that lives in memory only,
 * which the resolution tests use. Secrets take a separate path through the keychain helper, backed
 * here by an in-memory store, and must not show up in the file or the log.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "storage/InMemorySecretStore.h"
#include "storage/JSONFileStore.h"
#include "storage/SettingsStore.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

// Holds just the listed variables, so an expectation never depends on the real environment. An
// empty value defines the variable as empty, which differs from leaving it out.
QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> values)
{
    QProcessEnvironment e;
    for (const auto& [name, value] : values)
        e.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return e;
}

// Reads the list straight from the file instead of through a store, because loading a store adds
// missing defaults and would hide what is really on disk. A missing key gives an empty list.
QStringList storedExcludedIDs(const TempDir& dir)
{
    const QJsonObject o = QJsonDocument::fromJson(dir.read("settings.json")).object();
    QStringList ids;
    for (const auto& v : o.value("excludedBundleIDs").toArray())
        ids.append(v.toString());
    return ids;
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    // Declared before the helper, whose initialiser uses it. Tests also reach it directly to count
    // items or plant values that the setters would refuse.
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    KeychainHelper keychain{secrets};
};

TEST_F(SettingsStoreTest, WithoutADirectoryNothingIsWritten)
{
    // An empty directory joined with the file name would resolve against the working directory, so
    // that is where a stray file would appear.
    const QString before = QDir::currentPath();
    SettingsStore store({}, keychain);
    EXPECT_EQ(store.settings(), AppSettings());
    store.update([](AppSettings& s) { s.mascot = "axolotl"; });
    EXPECT_EQ(store.settings().mascot, "axolotl");
    EXPECT_FALSE(QFileInfo::exists(QDir(before).filePath("settings.json")));
}

TEST_F(SettingsStoreTest, UpdatesSaveTheWholeRecordAndReloadUnchanged)
{
    // The inner block destroys the first store, so the values checked afterwards can only have
    // come from the file.
    TempDir dir;
    {
        SettingsStore store(dir.path(), keychain);
        EXPECT_FALSE(dir.exists("settings.json")); // loading writes nothing
        store.update([](AppSettings& s) {
            s.mode = CoachMode::openEnded;
            s.canvasSyncIntervalMinutes = 5;
            s.pausedUntil = QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);
        });
    }
    SettingsStore reloaded(dir.path(), keychain);
    EXPECT_EQ(reloaded.settings().canvasSyncIntervalMinutes, 5);
    EXPECT_EQ(reloaded.settings().pausedUntil, QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC));

    // An update that changes nothing still rewrites the file.
    dir.write("settings.json", "{}");
    reloaded.update([](AppSettings&) {});
    // The file was just reduced to an empty object, so equality here shows that the no-op update
    // wrote the full record again, not just changed fields.
    EXPECT_EQ(AppSettings::fromJson(QJsonDocument::fromJson(dir.read("settings.json")).object()), reloaded.settings());
}

TEST_F(SettingsStoreTest, MissingDefaultExclusionsAreAppendedInMemoryOnly)
{
    TempDir dir;
    // Builds a list with one default missing and one entry of the user's own in front, to show
    // that the merge adds only what is absent.
    QStringList stored = AppSettings::defaultExcludedBundleIDs();
    stored.removeAll("com.apple.keychainaccess");
    stored.prepend("com.example.mine");
    dir.write("settings.json",
              QJsonDocument(QJsonObject{{"excludedBundleIDs", QJsonArray::fromStringList(stored)}}).toJson());

    SettingsStore store(dir.path(), keychain);
    // The missing default goes to the end; the user's entry and the existing order stay as they
    // were.
    EXPECT_EQ(store.settings().excludedBundleIDs, stored + QStringList{"com.apple.keychainaccess"});
    EXPECT_EQ(storedExcludedIDs(dir), stored);
    // Loading alone left the file as it was. Since an update saves the whole record, even an empty
    // one carries the merged list to disk.
    store.update([](AppSettings&) {});
    EXPECT_EQ(storedExcludedIDs(dir), stored + QStringList{"com.apple.keychainaccess"});

    // All seven present in another order: nothing moves, nothing is added.
    QStringList reversed = AppSettings::defaultExcludedBundleIDs();
    std::reverse(reversed.begin(), reversed.end());
    dir.write("settings.json",
              QJsonDocument(QJsonObject{{"excludedBundleIDs", QJsonArray::fromStringList(reversed)}}).toJson());
    EXPECT_EQ(SettingsStore(dir.path(), keychain).settings().excludedBundleIDs, reversed);
}

TEST_F(SettingsStoreTest, AListOfTheSevenMacIDsGainsTheLinuxPasswordManagers)
{
    TempDir dir;
    // Depends on the order of the default list, with the Mac IDs in its first seven places. The
    // assertion on the last of them stops the test if an entry is inserted or moved, before the
    // comparison below becomes misleading.
    const QStringList macIDs = AppSettings::defaultExcludedBundleIDs().mid(0, 7);
    ASSERT_EQ(macIDs.last(), "com.dashlane.dashlanephonefinal");
    dir.write("settings.json",
              QJsonDocument(QJsonObject{{"excludedBundleIDs", QJsonArray::fromStringList(macIDs)}}).toJson());
    const QStringList expected = macIDs + QStringList{"1password", "keepassxc", "bitwarden", "seahorse"};
    EXPECT_EQ(SettingsStore(dir.path(), keychain).settings().excludedBundleIDs, expected);
}

TEST_F(SettingsStoreTest, UndecodableFileIsSetAsideAndDefaultsApply)
{
    TempDir dir;
    // The JSON is well formed, but the mode isn't one the settings know. A single unknown value
    // like this rejects the whole record rather than just its field.
    dir.write("settings.json", R"({"mode": "napping"})");
    LogCapture log;
    SettingsStore store(dir.path(), keychain);
    EXPECT_EQ(store.settings(), AppSettings());
    // The bad file no longer holds the settings name, so a later save can't overwrite it there.
    EXPECT_FALSE(dir.exists("settings.json"));
    EXPECT_FALSE(log.lines().isEmpty());
}

TEST_F(SettingsStoreTest, ALargestVersionItWroteIsReadBackAtTheNextStart)
{
    TempDir dir;
    {
        SettingsStore store(dir.path(), keychain);
        store.update([](AppSettings& s) {
            // Both numbers lie beyond what a double can hold exactly. 9007199254740993 is 2^53 + 1
            // and would come back as 9007199254740992 if it passed through one, so this catches
            // any loss of integer precision on the way out or in.
            s.version = std::numeric_limits<qint64>::max();
            s.maxActivitySessions = 9007199254740993LL;
        });
    }
    LogCapture log;
    SettingsStore reloaded(dir.path(), keychain);
    EXPECT_EQ(reloaded.settings().version, std::numeric_limits<qint64>::max());
    EXPECT_EQ(reloaded.settings().maxActivitySessions, 9007199254740993LL);
    // A rejected file would have been moved aside; finding only settings.json in the folder shows
    // that the large values were accepted on reload.
    EXPECT_EQ(dir.entries(), QStringList{"settings.json"});
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SettingsStoreTest, FailedSaveIsLoggedAndTheChangeStaysInMemory)
{
    TempDir dir;
    QDir(dir.path()).mkdir("settings.json"); // a folder where the file belongs
    SettingsStore store(dir.path(), keychain);
    // Capturing starts after construction, so only lines from the failed save are counted, not
    // anything logged while loading.
    LogCapture log;
    store.update([](AppSettings& s) { s.memoryEnabled = false; });
    // The new value is visible although the save fails: the in-memory record isn't rolled back.
    EXPECT_FALSE(store.settings().memoryEnabled);
    // The failure has to be logged before the lines are counted, so wait for outstanding saves
    // first.
    JSONFileStore::waitForAllSaves();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("daror: failed to persist settings: "));
}

TEST_F(SettingsStoreTest, IsPausedAtTheBoundary)
{
    const QDateTime t(QDate(2025, 3, 9), QTime(12, 0), Qt::UTC);
    SettingsStore store({}, keychain);
    // With no end time set, the store isn't paused.
    EXPECT_FALSE(store.isPaused(t));
    store.update([&](AppSettings& s) { s.pausedUntil = t; });
    // The end time itself is no longer part of the pause: with an end of 12:00:00, 11:59:59 is
    // paused and 12:00:00 is not.
    EXPECT_FALSE(store.isPaused(t));
    EXPECT_TRUE(store.isPaused(t.addSecs(-1)));
    // The end time now lies a day in the past, so only the indefinite flag can make the result
    // true.
    store.update([&](AppSettings& s) {
        s.pausedUntil = t.addDays(-1);
        s.pausedIndefinitely = true;
    });
    EXPECT_TRUE(store.isPaused(t));
}

TEST_F(SettingsStoreTest, ApiKeysFallBackToTheMainKey)
{
    SettingsStore store({}, keychain);
    struct Case
    {
        QProcessEnvironment e;
        std::optional<QString> main, librarian, meme, vision;
    };
    // An empty variable counts as unset, so an empty librarian key falls back to the main one.
    // Spaces aren't trimmed: " m " comes back whole in each lane. Fallback runs one way only, so a
    // vision key on its own leaves the other three empty.
    const Case cases[] = {
        {env({}), {}, {}, {}, {}},
        {env({{"MAIN_MODEL_API_KEY", ""}}), {}, {}, {}, {}},
        {env({{"MAIN_MODEL_API_KEY", " m "}, {"LIBRARIAN_MODEL_API_KEY", ""}}), " m ", " m ", " m ", " m "},
        {env({{"MAIN_MODEL_API_KEY", "m"},
              {"LIBRARIAN_MODEL_API_KEY", "l"},
              {"MEME_MODEL_API_KEY", "e"},
              {"VISION_MODEL_API_KEY", "v"}}),
         "m", "l", "e", "v"},
        {env({{"VISION_MODEL_API_KEY", "v"}}), {}, {}, {}, "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e.toStringList().join(',').toStdString());
        EXPECT_EQ(store.mainAPIKey(c.e), c.main);
        EXPECT_EQ(store.librarianAPIKey(c.e), c.librarian);
        EXPECT_EQ(store.memeAPIKey(c.e), c.meme);
        EXPECT_EQ(store.visionAPIKey(c.e), c.vision);
    }
}

TEST_F(SettingsStoreTest, SecretsComeFromTheKeychainThenTheEnvironment)
{
    SettingsStore store({}, keychain);
    using Getter = std::optional<QString> (SettingsStore::*)(const QProcessEnvironment&) const;
    using Setter = void (SettingsStore::*)(const std::optional<QString>&);
    // Pairs each secret's getter and setter as member pointers with its account and variable, so
    // both kinds go through the same steps. A new secret of this sort needs just another row.
    struct Secret
    {
        Getter get;
        Setter set;
        QString account;
        const char* variable;
    };
    const Secret kinds[] = {
        {&SettingsStore::canvasAPIToken, &SettingsStore::setCanvasAPIToken, KeychainHelper::canvasAPITokenAccount(),
         "CANVAS_API_TOKEN"},
        {&SettingsStore::cloudAccessKey, &SettingsStore::setCloudAccessKey, KeychainHelper::cloudAccessKeyAccount(),
         "QUILLMERE_CLOUD_KEY"},
    };
    for (const Secret& k : kinds) {
        SCOPED_TRACE(k.variable);
        const QProcessEnvironment withVar = env({{k.variable, "from-env"}});
        EXPECT_EQ((store.*k.get)(QProcessEnvironment()), std::nullopt);
        EXPECT_EQ((store.*k.get)(withVar), "from-env");

        (store.*k.set)(QStringLiteral("stored"));
        EXPECT_EQ(keychain.read(k.account), "stored");
        // The variable is still set to another value here, so this proves that the keychain wins
        // over it.
        EXPECT_EQ((store.*k.get)(withVar), "stored");

        // An empty secret is never stored: it removes the item and the environment applies again.
        (store.*k.set)(QString());
        EXPECT_EQ(keychain.read(k.account), std::nullopt);
        EXPECT_EQ((store.*k.get)(withVar), "from-env");

        (store.*k.set)(QStringLiteral("again"));
        (store.*k.set)(std::nullopt);
        EXPECT_EQ(keychain.read(k.account), std::nullopt);

        // An item that somehow holds empty text counts as absent.
        secrets->write(KeychainHelper::serviceName(), k.account, QByteArray());
        // The empty bytes were planted directly in the secret store, since the setter would have
        // removed the item instead of writing it.
        EXPECT_EQ((store.*k.get)(withVar), "from-env");
        (store.*k.set)(std::nullopt);
    }
    // Each round ends by clearing its own item, so anything left over would mean that a removal
    // failed or hit the wrong account.
    EXPECT_EQ(secrets->itemCount(), 0);
}

TEST_F(SettingsStoreTest, SecretsNeverReachTheSettingsFileOrTheLog)
{
    LogCapture log;
    TempDir dir;
    SettingsStore store(dir.path(), keychain);
    // Both test values contain the word "secret", so one search for it covers either of them in
    // the file and in the log.
    store.setCloudAccessKey(QStringLiteral("sk-secret-cloud"));
    store.setCanvasAPIToken(QStringLiteral("canvas-secret-token"));
    store.update([](AppSettings&) {});
    const QByteArray file = dir.read("settings.json");
    // Without this, an unwritten file would pass the next check for the wrong reason.
    EXPECT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains("secret"));
    // The environment is empty, so the value can only come from the keychain.
    EXPECT_EQ(store.cloudAccessKey(QProcessEnvironment()), QStringLiteral("sk-secret-cloud"));

    // A store whose saves fail logs the failure, never a secret.
    TempDir broken;
    // A folder in the file's place forces the save to fail, which produces the log line to be
    // searched.
    QDir(broken.path()).mkdir(QStringLiteral("settings.json"));
    SettingsStore failing(broken.path(), keychain);
    failing.update([](AppSettings&) {});
    JSONFileStore::waitForAllSaves();
    EXPECT_TRUE(log.contains(QStringLiteral("daror: failed to persist settings: ")));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
}

TEST_F(SettingsStoreTest, CanvasBaseURLVariableReplacesOnlyTheBuiltInAddress)
{
    SettingsStore store({}, keychain);
    const auto withVar = env({{"CANVAS_BASE_URL", "https://canvas.school.example"}});
    EXPECT_EQ(store.resolvedCanvasBaseURL(QProcessEnvironment()), AppSettings::defaultCanvasBaseURL());
    // An empty variable is treated as unset rather than as an empty address.
    EXPECT_EQ(store.resolvedCanvasBaseURL(env({{"CANVAS_BASE_URL", ""}})), AppSettings::defaultCanvasBaseURL());
    EXPECT_EQ(store.resolvedCanvasBaseURL(withVar), "https://canvas.school.example");
    // Once the saved address differs from the built-in one, the user's choice wins and the
    // variable is ignored.
    store.update([](AppSettings& s) { s.canvasBaseURL = "https://mine.example"; });
    EXPECT_EQ(store.resolvedCanvasBaseURL(withVar), "https://mine.example");
}

TEST_F(SettingsStoreTest, ResolvedModelsFromTheEnvironment)
{
    SettingsStore store({}, keychain);
    const QString defaultBase = "https://api.deepinfra.com/v1/openai";

    // The main lane always resolves to something: without an ID the configuration still comes
    // back, with an empty model ID.
    EXPECT_EQ(store.resolvedMainModel(QProcessEnvironment()), (MainModelConfig{"deepinfra", defaultBase, "", 1024}));
    EXPECT_EQ(store.resolvedMainModel(env({{"MAIN_MODEL_PROVIDER", "local"},
                                           {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:8080/v1"},
                                           {"MAIN_MODEL_ID", "m"}})),
              (MainModelConfig{"local", "http://127.0.0.1:8080/v1", "m", 1024}));

    // The vision lane is switched on by its ID alone. An address and provider without one give
    // nothing, while an ID without them picks up the default address and provider.
    EXPECT_EQ(store.resolvedVisionModel(env({{"VISION_MODEL_BASE_URL", "https://x"}, {"VISION_MODEL_PROVIDER", "p"}})),
              std::nullopt);
    EXPECT_EQ(store.resolvedVisionModel(env({{"VISION_MODEL_ID", ""}})), std::nullopt);
    EXPECT_EQ(store.resolvedVisionModel(env({{"VISION_MODEL_ID", "v"}})),
              (MainModelConfig{"deepinfra", defaultBase, "v", 1024}));
    EXPECT_EQ(store.resolvedVisionModel(env(
                  {{"VISION_MODEL_ID", "v"}, {"VISION_MODEL_BASE_URL", "https://x"}, {"VISION_MODEL_PROVIDER", "p"}})),
              (MainModelConfig{"p", "https://x", "v", 1024}));

    const LibrarianModelConfig librarianDefault{defaultBase, "deepseek-ai/DeepSeek-V4-Flash", 0.2, 1200};
    EXPECT_EQ(store.resolvedLibrarianModel(QProcessEnvironment()), librarianDefault);
    EXPECT_EQ(store.resolvedMemeModel(QProcessEnvironment()), librarianDefault);
    // The main lane's base address never reaches the librarian and meme lanes.
    const auto withIds = env({{"LIBRARIAN_MODEL_ID", "lib"}, {"MAIN_MODEL_BASE_URL", "https://other"}});
    const LibrarianModelConfig librarian{defaultBase, "lib", 0.2, 1200};
    EXPECT_EQ(store.resolvedLibrarianModel(withIds), librarian);
    // No meme variable is set, so the meme lane takes over the librarian's ID as well as its
    // defaults.
    EXPECT_EQ(store.resolvedMemeModel(withIds), librarian);
}

} // namespace
