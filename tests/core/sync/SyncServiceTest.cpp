/*
 * Runs SyncService against a real loopback HTTP server and a temporary data directory. Each test
 * prepares local files and backend blobs, runs a pass through the fixture, then compares three
 * records: the transfers logged by the backend, the files on disk, and the state both in memory
 * and in cloudsync.json. A pass fetches the manifest, pulls, then pushes. Pass times are handed in
 * from t0, so the recorded times are exact. A second service built on the same directory stands
 * for a restart, because it reads the state the first one saved.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "integrations/SyncError.h"
#include "integrations/SyncLogic.h"
#include "integrations/SyncService.h"
#include "net/NetworkError.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/ReservedPort.h"
#include "support/TempDir.h"
#include "util/Dates.h"
#include "util/Log.h"

namespace {

// Serves both as the header value the fake backend demands and as the text that logs and stored
// errors are searched for.
const QString key = QStringLiteral("cloud-key-7f3a");

QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// Quillmere cloud's sync storage as far as the client sees it: a manifest and whole files.
struct FakeSyncBackend
{
    // An unset updatedAt leaves the field out of the manifest. An unset size reports the real byte
    // count, and a set one lets a test make the manifest disagree with the body.
    struct Blob
    {
        QByteArray bytes;
        std::optional<QString> updatedAt;
        std::optional<qint64> size;
    };
    QMap<QString, Blob> blobs;
    // Raw entries listed after the blobs.
    QJsonArray extraEntries;
    // name -> response given instead of the file (downloads and uploads), and after how many successful downloads.
    std::optional<FakeResponse> failure;
    // Compared with the running count before each download is counted, so 2 lets two downloads
    // through and fails the third. At -1 it can never match, since the count starts at 0 and
    // grows.
    int failAfterDownloads = -1;
    int downloads = 0;
    QStringList log; // "GET name" / "PUT name"

    // The handler keeps a pointer to this object, so the backend must stay in place while requests
    // are served. Tests can change blobs, entries and failure settings between passes without
    // installing it again.
    void install(FakeHttpServer& server)
    {
        server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
            // Checked ahead of the path and method, so a request with a wrong key gets 401
            // whatever it asks for.
            if (request.header("X-Tobbin-Cloud-Key") != key.toUtf8())
                return FakeResponse::withStatus(401);
            const QString prefix = QStringLiteral("/v1/sync/");
            if (!request.path.startsWith(prefix))
                return FakeResponse::withStatus(404);
            const QString name = QUrl::fromPercentEncoding(request.path.mid(prefix.size()).toUtf8());
            if (name == QLatin1String("manifest") && request.method == "GET") {
                QJsonArray entries;
                // QMap iterates in key order and the extra entries follow, so a duplicate added
                // through extraEntries comes after the blob it repeats.
                for (auto it = blobs.cbegin(); it != blobs.cend(); ++it) {
                    QJsonObject object{{"name", it.key()}};
                    if (it->updatedAt)
                        object.insert("updatedAt", *it->updatedAt);
                    object.insert("size", it->size ? double(*it->size) : double(it->bytes.size()));
                    entries.append(object);
                }
                for (const QJsonValue& extra : extraEntries)
                    entries.append(extra);
                return FakeResponse::json(QJsonDocument(entries).toJson());
            }
            // Manifest requests have already returned by now, which keeps the log to file
            // transfers. An empty log therefore means that nothing was transferred, not that the
            // server was never contacted.
            log.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + name);
            if (request.method == "GET") {
                if (failure && downloads == failAfterDownloads)
                    return failure;
                ++downloads;
                if (!blobs.contains(name))
                    return FakeResponse::withStatus(404, "no such blob");
                return FakeResponse::text(blobs[name].bytes);
            }
            if (request.method == "PUT") {
                // A pushed blob gets no date. The next manifest then lists it undated, and an
                // undated entry is not pulled while the file exists locally, so a push does not
                // come back as a pull.
                blobs[name] = Blob{request.body, std::nullopt, std::nullopt};
                return FakeResponse::withStatus(204);
            }
            return FakeResponse::withStatus(405);
        });
    }
};

// Gives each test its own directory, server, backend and configuration. Tests may adjust market
// before calling makeService, and may build several services in turn over the same directory.
class SyncServiceTest : public ::testing::Test
{
protected:
    SyncServiceTest()
    {
        // The trailing slash is deliberate input: requests must still arrive under /v1/sync/
        // without a doubled slash.
        market.backendBaseUrl = server.url(QStringLiteral("/v1/")).toString();
        backend.install(server);
    }

    // Without a directory the service has nowhere to keep its state file, though pass still hands
    // it the data directory to sync.
    SyncService makeService(bool withDirectory = true)
    {
        return SyncService(withDirectory ? std::optional<QString>(data.path()) : std::nullopt, &session, market);
    }

    // Runs a pass; gives the error description when it failed. QCoro::waitFor never returns when its task throws,
    // so the error is caught inside a coroutine.
    std::optional<QString> pass(SyncService& service, const QDateTime& now, int* networkCode = nullptr)
    {
        // The values go in as parameters because a coroutine copies its parameters into its frame,
        // whereas captures stay in the lambda object.
        auto run = [](SyncService* service, QDateTime now, QString directory,
                      int* networkCode) -> QCoro::Task<std::optional<QString>> {
            try {
                auto task = service->sync(now, directory, key);
                co_await task;
            } catch (const NetworkError& e) {
                // The code is an optional extra for tests that check the kind of transport
                // failure. Others leave the pointer null and get the text alone.
                if (networkCode)
                    *networkCode = e.code();
                co_return QString::fromStdString(e.what());
            } catch (const std::exception& e) {
                co_return QString::fromStdString(e.what());
            }
            co_return std::nullopt;
        };
        return QCoro::waitFor(run(&service, now, data.path(), networkCode));
    }

    // Sets the time after writing, since the write itself stamps the current time. The push plan
    // works on modification times, so tests need them exact. ReadWrite keeps the content, where
    // WriteOnly alone would truncate it. A failed ASSERT here leaves this helper but not the
    // calling test.
    void writeFile(const QString& name, const QByteArray& bytes, const QDateTime& mtime)
    {
        data.write(name, bytes);
        QFile file(data.file(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    }

    QDateTime mtime(const QString& name) const { return QFileInfo(data.file(name)).lastModified().toUTC(); }

    // Reads the file itself rather than asking the service, which proves that a value was saved.
    // Text that is not a JSON object gives an empty one, so lookups then yield defaults.
    QJsonObject storedState() const { return QJsonDocument::fromJson(data.read("cloudsync.json")).object(); }

    TempDir data;
    FakeHttpServer server;
    QNetworkAccessManager session;
    MarketConfig market;
    FakeSyncBackend backend;
    const QDateTime t0 = utc("2026-12-13T16:07:22Z");
};

TEST_F(SyncServiceTest, FirstPassPushesEverySyncableFileInNameOrderThenNothing)
{
    writeFile("usage.json", "{\"u\":1}", t0.addSecs(-60));
    writeFile("chat.json", "[]", t0.addSecs(-30));
    writeFile("settings.json", "{}", t0.addSecs(-10));
    // Near misses that must stay local: the state file, a backup, a foreign extension, and names
    // that merely begin like a syncable one.
    for (const char* other : {"cloudsync.json", "memory.sync-backup-2026-01-01T00-00-00Z.json", "notes.txt",
                              "chat.json.corrupt-1", "chat-2026-12-12.json"})
        data.write(QString::fromLatin1(other), "{}");

    SyncService service = makeService();
    EXPECT_EQ(pass(service, t0), std::nullopt);
    EXPECT_EQ(backend.log, (QStringList{"PUT chat.json", "PUT settings.json", "PUT usage.json"}));
    EXPECT_EQ(backend.blobs["usage.json"].bytes, "{\"u\":1}");

    const QList<FakeRequest> requests = server.requests();
    // One manifest request and three uploads, with the manifest first.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/sync/manifest");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    for (const FakeRequest& request : requests) {
        EXPECT_EQ(request.header("X-Tobbin-Cloud-Key"), key.toUtf8());
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_FALSE(request.hasHeader("X-Tobbin-Lane"));
    }
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");

    SyncState state = service.state();
    EXPECT_EQ(state.blobCount, 3);
    EXPECT_EQ(state.lastSyncAt, t0);
    EXPECT_EQ(state.lastError, std::nullopt);
    EXPECT_EQ(state.pushedMTimes.value("chat.json"), mtime("chat.json"));
    EXPECT_EQ(storedState().value("blobCount").toInt(), 3);
    // The stored time is the file's own modification time, one minute before t0, not the time of
    // the pass.
    EXPECT_EQ(storedState().value("pushedMTimes").toObject().value("usage.json").toString(),
              Dates::toStore(t0.addSecs(-60)));

    // Nothing changed: a pass with nothing to do still records its time and saves.
    backend.log.clear();
    EXPECT_EQ(pass(service, t0.addSecs(600)), std::nullopt);
    EXPECT_TRUE(backend.log.isEmpty());
    // The count covers the latest pass alone, so it falls from 3 to 0 instead of adding up.
    EXPECT_EQ(service.state().blobCount, 0);
    EXPECT_EQ(storedState().value("lastSyncAt").toString(), Dates::toStore(t0.addSecs(600)));

    // A change is pushed again; a restarted service reads the state back.
    writeFile("chat.json", "[1]", t0.addSecs(5));
    SyncService restarted = makeService();
    EXPECT_EQ(restarted.state().lastSyncAt, t0.addSecs(600));
    EXPECT_EQ(pass(restarted, t0.addSecs(1200)), std::nullopt);
    EXPECT_EQ(backend.log, (QStringList{"PUT chat.json"}));
}

TEST_F(SyncServiceTest, PullBacksUpOnceAndIsNotPushedBack)
{
    writeFile("memory.json", "local memory", t0.addSecs(-3600));
    writeFile("rules.json", "local rules", t0.addSecs(-3600));
    // One minute before t0 is newer than the local copy, which is an hour old, so this one is
    // pulled.
    backend.blobs["memory.json"] = {"cloud memory", Dates::toStore(t0.addSecs(-60)), std::nullopt};
    backend.blobs["rules.json"] = {"cloud rules", Dates::toStore(t0.addSecs(-3600)), std::nullopt}; // equal: kept
    backend.blobs["chat.json"] = {"cloud chat", std::nullopt, std::nullopt}; // missing locally, no date
    // Listed twice: fetched twice, backed up once.
    backend.extraEntries.append(QJsonObject{{"name", "memory.json"}, {"updatedAt", Dates::toStore(t0)}});

    SyncService service = makeService();
    ASSERT_EQ(pass(service, t0), std::nullopt);
    // Pulls run before pushes, each group in name order. rules.json is not pulled because its
    // dates are equal, but it has no recorded push yet and so goes up.
    EXPECT_EQ(backend.log, (QStringList{"GET chat.json", "GET memory.json", "GET memory.json", "PUT rules.json"}));
    EXPECT_EQ(data.read("memory.json"), "cloud memory");
    EXPECT_EQ(data.read("chat.json"), "cloud chat");
    EXPECT_EQ(data.read("rules.json"), "local rules");
    // Holds the original local text. A second backup after the first download would have put
    // "cloud memory" here instead. The name carries the time of the pass.
    EXPECT_EQ(data.read("memory.sync-backup-2026-12-13T16-07-22Z.json"), "local memory");
    EXPECT_EQ(data.entries(), (QStringList{"chat.json", "cloudsync.json", "memory.json",
                                           "memory.sync-backup-2026-12-13T16-07-22Z.json", "rules.json"}));
    // Three downloads, counting the duplicate, and one upload.
    EXPECT_EQ(service.state().blobCount, 4);
    // A pull records the new modification time as if the file had been pushed. Without that record
    // the push step would see a changed file and send it straight back.
    EXPECT_EQ(service.state().pushedMTimes.value("memory.json"), mtime("memory.json"));
    EXPECT_EQ(service.state().pushedMTimes.value("chat.json"), mtime("chat.json"));

    // The next pass transfers nothing for the pulled files once the backend no longer lists them as newer.
    backend.extraEntries = {};
    // Taking the listed date from the file's actual time makes it older by exactly one second,
    // whatever time the pull left on the file.
    backend.blobs["memory.json"].updatedAt = Dates::toStore(mtime("memory.json").addSecs(-1));
    backend.blobs["chat.json"].updatedAt = Dates::toStore(mtime("chat.json").addSecs(-1));
    backend.log.clear();
    ASSERT_EQ(pass(service, t0.addSecs(60)), std::nullopt);
    EXPECT_TRUE(backend.log.isEmpty()) << backend.log.join(", ").toStdString();

    // A file deleted locally but still listed comes back, without a backup.
    QFile::remove(data.file("chat.json"));
    // A local deletion is not carried to the cloud: a missing file counts as one to pull, even
    // though a time is still recorded for it.
    ASSERT_EQ(pass(service, t0.addSecs(120)), std::nullopt);
    EXPECT_EQ(data.read("chat.json"), "cloud chat");
    EXPECT_FALSE(data.entries().join(",").contains("chat.sync-backup"));
}

TEST_F(SyncServiceTest, OversizedFilesAreSkippedWithALogLine)
{
    // Exactly at the limit, which must pass in both directions; one byte more must not.
    const QByteArray exact(int(SyncService::maxBlobBytes), 'a');
    backend.blobs["chat.json"] = {exact, std::nullopt, std::nullopt};
    // The body has five bytes, but the listed size alone rules it out, so no download is made.
    backend.blobs["memory.json"] = {"small", std::nullopt, 3000000}; // by manifest size
    // The listed size of 10 gets past the first check, so the limit has to be applied again to the
    // body that arrives.
    backend.blobs["usage.json"] = {QByteArray(int(SyncService::maxBlobBytes) + 1, 'u'), std::nullopt, 10}; // by body
    writeFile("rules.json", QByteArray(int(SyncService::maxBlobBytes) + 1, 'r'), t0);
    writeFile("sessions.json", exact, t0);

    LogCapture logs;
    SyncService service = makeService();
    ASSERT_EQ(pass(service, t0), std::nullopt);
    EXPECT_EQ(backend.log, (QStringList{"GET chat.json", "GET usage.json", "PUT sessions.json"}));
    EXPECT_EQ(data.read("chat.json"), exact);
    EXPECT_FALSE(data.exists("memory.json"));
    EXPECT_FALSE(data.exists("usage.json"));
    EXPECT_EQ(backend.blobs["sessions.json"].bytes.size(), SyncService::maxBlobBytes);
    EXPECT_TRUE(logs.contains("daror: cloud sync skipping memory.json: 3000000 bytes exceeds 2097152"))
        << logs.lines().join("\n").toStdString();
    EXPECT_TRUE(logs.contains("daror: cloud sync skipping rules.json: 2097153 bytes exceeds 2097152"));
    EXPECT_TRUE(logs.contains("daror: cloud sync skipping usage.json: "));
    // chat.json pulled and sessions.json pushed. The discarded download of usage.json does not
    // count.
    EXPECT_EQ(service.state().blobCount, 2);
}

TEST_F(SyncServiceTest, FailedDownloadKeepsEarlierPullsAndRecordsTheError)
{
    // An earlier successful pass leaves a blobCount of 1 on disk, which shows later whether the
    // failing pass overwrites it.
    writeFile("usage.json", "old", t0.addSecs(-7200));
    {
        SyncService first = makeService();
        ASSERT_EQ(pass(first, t0.addSecs(-3600)), std::nullopt);
        ASSERT_EQ(first.state().blobCount, 1);
    }
    for (const char* name : {"activity.json", "calendar.json", "canvas.json"})
        backend.blobs[QString::fromLatin1(name)] = {QByteArray(name), std::nullopt, std::nullopt};
    backend.failure = FakeResponse::withStatus(401, "nope");
    // The first pass only uploaded, so the download count is still 0. activity.json and
    // calendar.json succeed, and canvas.json, the third, gets the 401.
    backend.failAfterDownloads = 2;

    LogCapture logs;
    SyncService service = makeService();
    EXPECT_EQ(pass(service, t0), "Cloud access key rejected by the sync backend (401)");
    EXPECT_EQ(data.read("activity.json"), "activity.json");
    EXPECT_EQ(data.read("calendar.json"), "calendar.json");
    EXPECT_FALSE(data.exists("canvas.json"));
    const SyncState state = service.state();
    EXPECT_EQ(state.lastSyncAt, t0);
    EXPECT_EQ(state.lastError, "Cloud access key rejected by the sync backend (401)");
    // Still the value from the first pass, although two files came down before the failure. The
    // time and error are updated, the count is not.
    EXPECT_EQ(state.blobCount, 1);
    // Times are kept for the files that did arrive, so the next pass does not push them back.
    EXPECT_TRUE(state.pushedMTimes.contains("activity.json"));
    EXPECT_TRUE(state.pushedMTimes.contains("calendar.json"));
    EXPECT_EQ(storedState().value("lastError").toString(), "Cloud access key rejected by the sync backend (401)");
    EXPECT_TRUE(storedState().value("pushedMTimes").toObject().contains("calendar.json"));
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
}

TEST_F(SyncServiceTest, ErrorResponsesBecomeTheirDescriptions)
{
    struct Case
    {
        FakeResponse manifest;
        QString description;
    };
    // A 204 has an empty body, which is not a manifest, so it fails in decoding rather than as a
    // backend error. The bytes that are not UTF-8 leave the detail empty, and the 300-byte body is
    // cut to 200 characters.
    const QList<Case> cases{
        {FakeResponse::withStatus(204), QStringLiteral("Sync response not understood: ")},
        {FakeResponse::json(R"({"files": []})"), QStringLiteral("Sync response not understood: ")},
        {FakeResponse::withStatus(500, "\xff\xfe broken"), QStringLiteral("Sync backend error 500: ")},
        {FakeResponse::withStatus(503, QByteArray(300, 'e')), "Sync backend error 503: " + QString(200, 'e') + "…"},
        // A backend that echoes the key does not get it into the stored error.
        {FakeResponse::withStatus(400, "bad key " + key.toUtf8()), QStringLiteral("Sync backend error 400: bad key "
                                                                                  "[redacted]")},
        // So does one that lists it in a manifest it cannot read.
        {FakeResponse::json(R"([{"name": ")" + key.toUtf8() + R"(", "size": "big"}])"),
         QStringLiteral("Sync response not understood: \"size\" of \"[redacted]\" is not an integer")},
    };
    for (const Case& c : cases) {
        server.setHandler([&c](const FakeRequest&) { return std::optional<FakeResponse>(c.manifest); });
        SyncService service = makeService();
        const auto error = pass(service, t0);
        ASSERT_TRUE(error.has_value());
        // A description ending in a colon and space is matched as a prefix, because the parser's
        // wording follows it. The 500 case has the same ending but must match in full, proving
        // that nothing was appended.
        if (c.description.endsWith(QLatin1String(": ")) && c.manifest.status != 500)
            EXPECT_TRUE(error->startsWith(c.description)) << error->toStdString();
        else
            EXPECT_EQ(*error, c.description);
        EXPECT_EQ(service.state().lastError, error);
        EXPECT_FALSE(data.read("cloudsync.json").contains(key.toUtf8()));
    }
}

TEST_F(SyncServiceTest, TransportFailureAndBadAddressAreRecorded)
{
    // Nothing listens on this port.
    const ReservedPort closed;
    const quint16 port = closed.port();
    ASSERT_TRUE(port);
    market.backendBaseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
    SyncService refused = makeService();
    int code = 0;
    const auto error = pass(refused, t0, &code);
    ASSERT_TRUE(error.has_value());
    // The network code has to survive up to the caller, not just the message.
    EXPECT_EQ(code, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(refused.state().lastError, error);

    market.backendBaseUrl = QStringLiteral("ftp://cloud.example/v1");
    // With no directory, this service cannot pick up the state that the refused one saved, so the
    // time and error below are its own.
    SyncService bad = makeService(false);
    EXPECT_EQ(pass(bad, t0), "Cloud sync not configured: bad backend URL: ftp://cloud.example/v1");
    // The attempt is recorded even though the address was rejected before any request went out.
    EXPECT_EQ(bad.state().lastSyncAt, t0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SyncServiceTest, ManifestNamesNeverLeaveTheFixedFileSet)
{
    // These entries have no local counterpart, so a missing file would be reason enough to pull
    // them. Only the check on names keeps them out.
    for (const char* name : {"../escape.json", "sub/chat.json", "/tmp/quillmere-sync-abs.json", "cloudsync.json", "..",
                             "chat.json/../../x.json", "CHAT.JSON"})
        backend.extraEntries.append(QJsonObject{{"name", name}});
    SyncService service = makeService();
    ASSERT_EQ(pass(service, t0), std::nullopt);
    EXPECT_TRUE(backend.log.isEmpty()) << backend.log.join(", ").toStdString();
    // The manifest was the sole request, so no download was even tried under an altered name.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(data.entries(), QStringList{"cloudsync.json"});
    EXPECT_FALSE(QFileInfo::exists(QDir(data.path()).filePath("../escape.json")));
    EXPECT_FALSE(QFileInfo::exists("/tmp/quillmere-sync-abs.json"));
}

TEST_F(SyncServiceTest, WithoutADirectoryTheStateStaysInMemory)
{
    writeFile("chat.json", "[]", t0);
    SyncService service = makeService(false);
    // The sync itself still works on the data directory and uploads chat.json; just the saving of
    // state is absent.
    ASSERT_EQ(pass(service, t0), std::nullopt);
    EXPECT_EQ(service.state().blobCount, 1);
    EXPECT_FALSE(data.exists("cloudsync.json"));
}

TEST_F(SyncServiceTest, AStateFileWithoutRequiredFieldsStartsFresh)
{
    // Valid JSON, but without pushedMTimes. The fields that are present are dropped too, rather
    // than merged into a partial state.
    data.write("cloudsync.json", R"({"lastSyncAt": "2026-12-13T16:07:22Z", "blobCount": 3})");
    SyncService service = makeService();
    EXPECT_EQ(service.state(), SyncState());
    // Had lastSyncAt been kept, it would equal t0 and a 30-minute interval would not be due.
    EXPECT_TRUE(service.syncDue(t0, 30));
}

} // namespace
