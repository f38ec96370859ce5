/*
 * Runs the cloud sync page against a fake backend on the local machine and checks the single line
 * it shows after a pass. SetUp writes the configuration and sync record, installs the request
 * handler and then builds the coordinator on that data folder. Tests steer the backend through two
 * members the handler reads on each request: the manifest to list, or a scripted answer. Pressing
 * the button starts a pass, the coordinator's state reports busy and the final message, and the
 * page must show the same text.
 */
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include "integrations/SyncLogic.h"
#include "settings/CloudSyncSettingsPage.h"
#include "support/QtPrinters.h"
#include "SettingsFixture.h"

namespace {

// Shared by the handler, which demands it, and the tests, which store it and check that error
// lines do not contain it.
const QString cloudKey = QStringLiteral("cloud-key-5e1d9c");

// The sync backend lists `manifest` and hands out any file; a scripted answer replaces everything when set.
class CloudSyncPageTest : public SettingsFixture
{
protected:
    // The files and the handler have to be in place before the coordinator is built at the end, as
    // it works on this folder and this server.
    void SetUp() override
    {
        data.write("market.json",
                   QStringLiteral(R"({"backendBaseUrl": "%1/v1"})").arg(server.baseUrl().toString()).toUtf8());
        // Every local file counts as pushed long from now, so a pass moves only what the manifest offers.
        QJsonObject pushed;
        // A push time in 2100 is later than the modification time of a file written now, so no
        // local file looks changed and nothing is uploaded that would disturb the counts.
        for (const QString& name : SyncLogic::syncableNames())
            pushed.insert(name, "2100-01-01T00:00:00Z");
        data.write("cloudsync.json", QJsonDocument(QJsonObject{{"blobCount", 0}, {"pushedMTimes", pushed}}).toJson());
        server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
            // Comes before the key check, so a scripted answer is given whatever key the request
            // carries.
            if (answer)
                return answer;
            if (request.header("X-Tobbin-Cloud-Key") != cloudKey.toUtf8())
                return FakeResponse::withStatus(401);
            if (request.path == "/v1/sync/manifest") {
                QJsonArray entries;
                // The 2020 date makes an offered file older than a copy pulled during the test, so
                // it is fetched once and then left alone. The size of 2 matches the "[]" body
                // handed out below.
                for (const QString& name : std::as_const(manifest))
                    entries.append(QJsonObject{{"name", name}, {"updatedAt", "2020-01-01T00:00:00Z"}, {"size", 2}});
                return FakeResponse::json(QJsonDocument(entries).toJson());
            }
            return FakeResponse::text("[]");
        });
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
        // Passed through the options' own environment, so the process environment stays unchanged.
        options.environment->insert("MARKET_CONFIG_PATH", data.file("market.json"));
        coordinator = std::make_unique<AppCoordinator>(options);
    }

    CloudSyncSettingsPage* openPage(bool syncEnabled = true)
    {
        // Waits for the setting to be written before the window opens, so the page starts with its
        // sync row shown.
        if (syncEnabled)
            QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) { s.cloudSyncEnabled = true; }));
        openWindow();
        auto* page = qobject_cast<CloudSyncSettingsPage*>(select(SettingsCategory::cloudSync));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Looks the page up anew on each call, because leaving the category and coming back creates a
    // new page and an old pointer would be stale.
    CloudSyncSettingsPage* page() const
    {
        return qobject_cast<CloudSyncSettingsPage*>(window->settingsView()->currentPage());
    }

    // Presses Sync now and waits for its line.
    QString syncNow()
    {
        page()->syncNowButton()->click();
        // Waits on the coordinator's state and then compares the page with it, so a message that
        // did not reach the label fails here for every caller.
        EXPECT_TRUE(waitUntil([&] { return !state().cloudSyncBusy; }));
        EXPECT_EQ(page()->message()->text(), state().cloudSyncMessage);
        return state().cloudSyncMessage;
    }

    // Syncable files the data folder does not hold yet.
    QStringList absentNames() const
    {
        QStringList names;
        for (const QString& name : SyncLogic::syncableNames()) {
            if (!QFile::exists(data.file(name)))
                names << name;
        }
        return names;
    }

    QStringList manifest;
    // Stays in force for later requests until a test replaces it.
    std::optional<FakeResponse> answer;
};

TEST_F(CloudSyncPageTest, TheSwitchWritesItsFieldAndShowsTheRowOnlyWhileOn)
{
    CloudSyncSettingsPage* shown = openPage(false);
    EXPECT_EQ(shown->syncSwitch()->text(), "Keep my computers in sync");
    EXPECT_FALSE(shown->syncSwitch()->isChecked());
    EXPECT_FALSE(shown->details()->isVisibleTo(shown));

    // With a key stored a pass would be possible, so the request count of 0 below proves that the
    // switch itself starts none.
    coordinator->settings().setCloudAccessKey(cloudKey);
    shown->syncSwitch()->click();
    ASSERT_TRUE(writesDone());
    EXPECT_TRUE(stored().cloudSyncEnabled);
    EXPECT_TRUE(shown->syncSwitch()->isChecked());
    EXPECT_TRUE(shown->details()->isVisibleTo(shown));
    EXPECT_EQ(server.requestCount(), 0) << "turning sync on starts no pass";

    shown->syncSwitch()->click();
    ASSERT_TRUE(writesDone());
    EXPECT_FALSE(stored().cloudSyncEnabled);
    EXPECT_FALSE(shown->details()->isVisibleTo(shown));
}

TEST_F(CloudSyncPageTest, ThePassSaysHowManyFilesItMoved)
{
    coordinator->settings().setCloudAccessKey(cloudKey);
    openPage();
    // Taken after the window is open, so files created on the way there are not mistaken for
    // absent ones. The cases below need four names.
    const QStringList absent = absentNames();
    ASSERT_GE(absent.size(), 4);
    struct Case
    {
        QStringList offered;
        QString line;
    };
    // The cases build on each other and must run in this order: the second pulls the first file,
    // so the third lists four but moves 4 - 1 = 3.
    const Case cases[] = {
        {{}, "everything up to date"},
        {{absent.at(0)}, "synced 1 files"},
        // The file pulled before is listed again, older than the local copy: it is not counted.
        {{absent.at(0), absent.at(1), absent.at(2), absent.at(3)}, "synced 3 files"},
    };
    for (const Case& c : cases) {
        manifest = c.offered;
        EXPECT_EQ(syncNow(), c.line);
        EXPECT_FALSE(coordinator->state().cloudSyncStatus.lastError);
        EXPECT_TRUE(page()->syncNowButton()->isEnabled());
    }
}

TEST_F(CloudSyncPageTest, RefusalsAndBackendErrorsAreOneLineThatNeverEchoesTheKey)
{
    openPage();
    // Without a key the pass is refused before it reaches the network, so there is no request and
    // no time of a last sync.
    EXPECT_EQ(syncNow(), "no cloud access key is set");
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(coordinator->state().cloudSyncStatus.lastSyncAt);

    coordinator->settings().setCloudAccessKey(QStringLiteral("stale-key-0000"));
    EXPECT_EQ(syncNow(), "Cloud access key rejected by the sync backend (401)");
    EXPECT_EQ(coordinator->state().cloudSyncStatus.lastError, "Cloud access key rejected by the sync backend (401)");

    coordinator->settings().setCloudAccessKey(cloudKey);
    // The backend repeats the key in its error body, and neither the shown line nor the stored
    // error may carry it on.
    answer = FakeResponse::text("unknown key " + cloudKey.toUtf8(), 500);
    const QString line = syncNow();
    EXPECT_TRUE(line.startsWith("Sync backend error 500: ")) << line.toStdString();
    EXPECT_FALSE(line.contains(cloudKey)) << line.toStdString();
    EXPECT_FALSE(coordinator->state().cloudSyncStatus.lastError->contains(cloudKey));
}

TEST_F(CloudSyncPageTest, ARunningPassKeepsTheButtonBusyAcrossPagesAndEndsInOneLine)
{
    coordinator->settings().setCloudAccessKey(cloudKey);
    openPage();
    // With an empty manifest this pass makes one request, which is why the silent one below is
    // number 2.
    EXPECT_EQ(syncNow(), "everything up to date");

    answer = FakeResponse::silent();
    page()->syncNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }));
    EXPECT_EQ(page()->syncNowButton()->text(), "Syncing…");
    EXPECT_FALSE(page()->syncNowButton()->isEnabled());
    EXPECT_EQ(page()->message()->text(), "everything up to date") << "the old line stays until replaced";

    // Away and back: the page is new, the pass still runs.
    select(SettingsCategory::appearance);
    select(SettingsCategory::cloudSync);
    EXPECT_EQ(page()->syncNowButton()->text(), "Syncing…");
    EXPECT_FALSE(page()->syncNowButton()->isEnabled());

    // A dropped connection may be retried: the retry meets a failing backend.
    answer = FakeResponse::text("down", 503);
    // The new answer is set before the connections are closed, so a retry meets it and not another
    // silence that would keep the pass busy.
    server.closeAllConnections();
    ASSERT_TRUE(waitUntil([&] { return !state().cloudSyncBusy; }));
    // The wording depends on whether the dropped connection was retried, so the test asks just for
    // a new, non-empty line.
    EXPECT_NE(state().cloudSyncMessage, "everything up to date");
    EXPECT_FALSE(state().cloudSyncMessage.isEmpty());
    EXPECT_TRUE(coordinator->state().cloudSyncStatus.lastError);
    EXPECT_EQ(page()->message()->text(), state().cloudSyncMessage);
    EXPECT_EQ(page()->syncNowButton()->text(), "Sync now");
    EXPECT_TRUE(page()->syncNowButton()->isEnabled());
}

TEST_F(CloudSyncPageTest, ABackendErrorPageIsOneShortLineThatLeavesSyncNowInPlace)
{
    coordinator->settings().setCloudAccessKey(cloudKey);
    CloudSyncSettingsPage* shown = openPage();
    EXPECT_EQ(syncNow(), "everything up to date");
    QApplication::processEvents();
    // Records the layout with a short message, to compare with the long one later; the events are
    // processed first so that the layout has settled.
    const QPoint buttonAt = shown->syncNowButton()->mapTo(shown, QPoint(0, 0));
    const int buttonHeight = shown->syncNowButton()->height();
    const int rowHeight = shown->details()->height();

    // A proxy's error page, nine lines of markup with a long reason in it.
    const QByteArray longReason = "upstream " + QByteArray(40, 'x') + " " + QByteArray(300, 'y');
    answer = FakeResponse::withStatus(502, "<html>\n<head><title>502 Bad Gateway</title></head>\n<body>\n<h1>" +
                                               longReason + "</h1>\n<p>key " + cloudKey.toUtf8() +
                                               "</p>\n<hr><center>nginx</center>\n</body>\n</html>\n");
    // The page's title is preferred to its body, so neither the long heading nor the key in the
    // paragraph shows up.
    EXPECT_EQ(syncNow(), "Sync backend error 502: 502 Bad Gateway");
    answer = FakeResponse::withStatus(502, "<p>" + longReason + "</p>");
    const QString line = syncNow();
    // Without a title the text is used with its tags removed. The first 200 characters are the 50
    // up to the second space and 150 of the y's, followed by an ellipsis.
    EXPECT_EQ(line, "Sync backend error 502: " + QString::fromLatin1(longReason.left(200)) + "…");
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    QApplication::processEvents();
    EXPECT_EQ(shown->message()->text(), line);
    EXPECT_EQ(shown->syncNowButton()->mapTo(shown, QPoint(0, 0)), buttonAt);
    EXPECT_EQ(shown->syncNowButton()->height(), buttonHeight);
    EXPECT_EQ(shown->details()->height(), rowHeight);
    // Allows two pixels beyond the font height, which is far too little for a second line.
    EXPECT_LE(shown->message()->height(), shown->message()->fontMetrics().height() + 2) << "one line high";
    EXPECT_LE(shown->width(), window->width()) << "the line never widens the page";

    // The diagnostics show the same line.
    QCoro::waitFor(coordinator->refresh(clock.now()));
    EXPECT_TRUE(coordinator->state().diagnostics.cloudSyncSummary.endsWith("error: " + line))
        << coordinator->state().diagnostics.cloudSyncSummary.toStdString();
}

} // namespace
