#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <latch>
#include <memory>
#include <utility>

#include "CoordinatorFixture.h"
#include "chat/ChatService.h"
#include "coordinator/SituationBuilder.h"
#include "librarian/SessionRolloverService.h"
#include "llm/LLMError.h"
#include "llm/LLMProvider.h"
#include "meetings/AudioEncoding.h"
#include "meetings/MeetingNotesStore.h"
#include "memes/MemeLibrary.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "storage/SettingsStore.h"
#include "support/TestWait.h"
#include "util/Uuids.h"

using namespace CoordinatorTest;

namespace {

// The snapshot has no default value, which waiting on it needs; its summary and roles do.
// The detail of the error the composer throws, or nothing.
QCoro::Task<QString> failureOf(InterventionService::Compose compose)
{
    try {
        auto task = compose(AccountabilityRule(), 120);
        co_await task;
    } catch (const LLMError& error) {
        co_return error.detail();
    }
    co_return QString();
}

QCoro::Task<std::pair<QString, std::set<AssistantRole>>> situationOf(ChatService::SituationHook hook)
{
    auto task = hook();
    const SituationSnapshot snapshot = co_await task;
    co_return std::make_pair(snapshot.summary, snapshot.roles);
}

class StartupTest : public Fixture
{
protected:
    // Runs start() and lets the detached start-up task finish (it ends with the first poll's refresh).
    void startAndSettle()
    {
        bool refreshed = false;
        QEventLoop loop;
        const auto connection = QObject::connect(&coordinator->state(), &CoordinatorState::changed, &loop, [&] {
            refreshed = true;
            loop.quit();
        });
        coordinator->start();
        if (!refreshed) {
            QTimer::singleShot(5000, &loop, &QEventLoop::quit); // a guard only: the refresh normally ends it
            loop.exec();
        }
        QObject::disconnect(connection);
        ASSERT_TRUE(refreshed);
    }
};

TEST_F(StartupTest, EmptyFolderStartsWiredWithOneTimerAndAnActiveSession)
{
    create();
    // Before the first refresh every text the record has not read yet says so.
    DiagnosticsInfo placeholders;
    placeholders.activeMode = placeholders.mainModelSummary = placeholders.librarianModelSummary =
        placeholders.visionModelSummary = placeholders.apiKeySummary = placeholders.screenCapturePermission =
            placeholders.accessibilityPermission = placeholders.usageSummary = placeholders.dailySessionStart =
                placeholders.migrationSummary = QStringLiteral("unknown");
    EXPECT_EQ(coordinator->state().diagnostics, placeholders);
    EXPECT_TRUE(coordinator->state().memeLibrarySummary.isEmpty());
    startAndSettle();

    EXPECT_TRUE(scheduler->isRunning());
    EXPECT_EQ(scheduler->interval(), std::chrono::seconds(20));
    ASSERT_TRUE(coordinator->sessions().activeSession());
    EXPECT_EQ(coordinator->state().activeDailySession, coordinator->sessions().activeSession());
    EXPECT_FALSE(coordinator->migrationReport().legacyChatAdopted);
    EXPECT_EQ(coordinator->state().diagnostics.activeMode, QStringLiteral("Open-ended"));
    EXPECT_EQ(coordinator->state().diagnostics.dailySessionTurns, 0);
    // The short id is the first eight characters of the upper-case id.
    EXPECT_EQ(coordinator->state().diagnostics.dailySessionID,
              Uuids::toText(coordinator->sessions().activeSession()->id).left(8));
    EXPECT_TRUE(coordinator->state().diagnostics.dailySessionID.contains(QRegularExpression("^[0-9A-F]{8}$")));
    EXPECT_EQ(coordinator->dataDirectory(), dir.path());
    EXPECT_TRUE(dir.exists(QStringLiteral("sessions.json")));
    EXPECT_TRUE(QDir(dir.file(QStringLiteral("memes"))).exists()) << "the memes folder lives in the data folder";
    // The seeded template rule, disabled, reaches the tool text.
    EXPECT_TRUE(coordinator->rulesText().contains(QStringLiteral(": disabled, threshold 90 min")));
    EXPECT_EQ(coordinator->interventionsText(), QStringLiteral("no check-ins yet"));
    EXPECT_EQ(server.requestCount(), 0) << "an empty folder asks no model";

    // A second start replaces the timer: still exactly one schedule.
    startAndSettle();
    EXPECT_EQ(scheduler->startCount(), 2);
    EXPECT_TRUE(scheduler->isRunning());
}

// Encodes any samples as a marker, so the core alone can send kept audio.
class MarkerEncoding : public AudioEncoding
{
public:
    std::optional<std::vector<float>> resampleToMono(const AudioSampleBuffer&, int) const override
    {
        return std::nullopt;
    }
    int encodeM4A(const float*, qsizetype count, int, QByteArray* out) const override
    {
        *out = "m4a of " + QByteArray::number(count) + " samples";
        return 0;
    }
};

// A meeting the last run left while recording (quit or killed): the audio it kept on disk is summarised at launch
// and the chat says so.
TEST_F(StartupTest, AMeetingLeftOpenAtQuitIsFinishedAndReportedAtLaunch)
{
    const MeetingRecord open(QUuid::createUuid(), QStringLiteral("zoom"), std::nullopt, utc(2025, 3, 14, 17, 0), 0,
                             MeetingRecord::Status::recording, {}, std::nullopt, QStringLiteral("zoom"));
    MeetingNotesStore(dir.path()).save(open);
    // 45 s of 16 kHz samples, in files of ten seconds.
    const QString kept = QStringLiteral("meeting-audio/") + Uuids::toText(open.id);
    for (int file = 0; file < 5; ++file)
        dir.write(kept + QStringLiteral("/audio-%1.pcm").arg(file), QByteArray((file < 4 ? 10 : 5) * 16000 * 4, 0));
    dir.write("market.json", QStringLiteral(R"({"backendBaseUrl": "%1"})").arg(server.url("/v1/").toString()).toUtf8());
    environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), dir.file("market.json"));
    environment.insert(SettingsStore::cloudAccessKeyVariable(), QStringLiteral("cloud-key"));
    auto sent = std::make_shared<QByteArray>();
    server.setHandler([sent](const FakeRequest& request) -> std::optional<FakeResponse> {
        const bool merge = request.body.contains("\"merge\"");
        if (request.body.contains("audio/m4a"))
            *sent = request.body;
        return FakeResponse::json(merge ? R"({"text": "## Decisions"})" : R"({"text": "{}"})");
    });
    create(std::make_shared<MarkerEncoding>());
    startAndSettle();

    const QString told = "Quillmere quit while your Zoom call of 2025-03-14 17:00 was still being recorded or "
                         "summarized. Its notes are finished now, from what was recorded until then.";
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().completedMeeting.has_value(); }));
    EXPECT_EQ(coordinator->history().messages().last().text, told);
    const MeetingRecord finished = *coordinator->state().completedMeeting;
    EXPECT_EQ(finished.id, open.id);
    EXPECT_EQ(finished.status, MeetingRecord::Status::done);
    EXPECT_EQ(finished.finalNotes, "## Decisions");
    EXPECT_EQ(finished.durationSeconds, 45);
    EXPECT_TRUE(sent->contains(QByteArray("m4a of 720000 samples").toBase64())) << "all 45 s of it";
    ASSERT_EQ(coordinator->state().meetingRecords.size(), 1);
    EXPECT_EQ(coordinator->state().meetingRecords.first(), finished);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(dir.file(kept)); }));
}

TEST_F(StartupTest, LegacyChatIsAdoptedIntoAnImportedSession)
{
    {
        ChatHistoryStore history(dir.path());
        history.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("hi"),
                                   utc(2025, 3, 14, 9), false));
        history.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant, QStringLiteral("hello"),
                                   utc(2025, 3, 14, 9, 1), false));
    }
    create();
    startAndSettle();

    EXPECT_TRUE(coordinator->migrationReport().legacyChatAdopted);
    EXPECT_TRUE(
        coordinator->state().diagnostics.migrationSummary.contains(QStringLiteral("chat"), Qt::CaseInsensitive));
    const auto session = coordinator->sessions().activeSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isImported);
    EXPECT_EQ(coordinator->chat().messages().size(), 2);
}

TEST_F(StartupTest, DueRolloverHappensBeforeTheFirstPoll)
{
    {
        DailySessionStore sessions(dir.path());
        sessions.ensureActiveSession(utc(2025, 3, 13, 10), QTimeZone::utc());
        sessions.recordTurn(utc(2025, 3, 13, 11));
        ChatHistoryStore history(dir.path());
        history.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("yesterday"),
                                   utc(2025, 3, 13, 11), false));
    }
    create();
    startAndSettle();

    EXPECT_TRUE(coordinator->rollover().lastRolloverAt()) << "the day changed and 5 hours passed";
    const auto active = coordinator->sessions().activeSession();
    ASSERT_TRUE(active);
    EXPECT_NE(active->dayKey, QStringLiteral("2025-03-13"));
    EXPECT_TRUE(coordinator->history().messages().isEmpty()) << "the closed day's chat was archived";
    const QStringList archives = QDir(dir.path()).entryList({QStringLiteral("chat-2025-03-13-*.json")});
    EXPECT_EQ(archives.size(), 1);
    EXPECT_NE(coordinator->state().diagnostics.lastRollover, QStringLiteral("never"));
}

TEST_F(StartupTest, ClosuresGiveFixedAnswersOnceTheCoordinatorIsGone)
{
    create();
    ChatService::Hooks hooks = coordinator->makeChatHooks();
    InterventionService::Compose compose = coordinator->makeComposeClosure();
    auto rules = coordinator->makeRulesText();
    auto checkins = coordinator->makeInterventionsText();
    auto rolesProvider = coordinator->makeRolesProvider();
    ASSERT_TRUE(run(hooks.mainProvider())) << "alive: the environment's main lane";
    coordinator.reset();

    EXPECT_EQ(run(hooks.mainProvider()), nullptr);
    EXPECT_EQ(run(hooks.visionProvider()), nullptr);
    const MainModelConfig config = run(hooks.mainConfig());
    EXPECT_EQ(config.provider, QStringLiteral("deepinfra"));
    EXPECT_TRUE(config.modelID.isEmpty());
    EXPECT_EQ(config.maxOutputTokens, 1024);
    const auto [summary, roles] = run(situationOf(hooks.situationProvider));
    EXPECT_EQ(summary, QStringLiteral("(unavailable)"));
    EXPECT_EQ(roles, std::set<AssistantRole>{AssistantRole::accountabilityPartner});
    EXPECT_TRUE(run(hooks.memoryEnabled()));
    EXPECT_EQ(run(hooks.sessionIDProvider()), std::nullopt);
    EXPECT_TRUE(run(hooks.excludedBundleIDs()).isEmpty());
    EXPECT_TRUE(run(hooks.actionConfirmations()).empty());
    EXPECT_EQ(hooks.toolExecutor(), nullptr);
    EXPECT_EQ(run(rules()), QStringLiteral("(unavailable)"));
    EXPECT_EQ(run(checkins()), QStringLiteral("(unavailable)"));
    EXPECT_TRUE(run(rolesProvider()).empty());
    EXPECT_EQ(run(failureOf(compose)), QStringLiteral("app is shutting down"));
    EXPECT_FALSE(scheduler->isRunning()) << "no tick outlives the coordinator";
}

} // namespace

namespace {

// Lets every worker finish and every queued resumption run.
void drain()
{
    for (int i = 0; i < 5; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Holds the meme library's loads on their worker until opened, so that a load is surely still running when the
// coordinator goes: a small one can otherwise end before the pass even waits for it. Opens when it goes, so a
// failed test never leaves a worker waiting.
class LoadGate
{
public:
    explicit LoadGate(MemeLibrary& library)
    {
        library.setLoadGate([state = m_state] {
            state->reached = true;
            state->opened.wait();
        });
    }
    ~LoadGate() { open(); }
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;

    // A load has started on a worker and waits here.
    bool reached() const { return m_state->reached; }
    void open()
    {
        if (!std::exchange(m_isOpen, true))
            m_state->opened.count_down();
    }

private:
    struct State
    {
        std::atomic<bool> reached = false;
        std::latch opened{1};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    bool m_isOpen = false;
};

class DetachedWorkTest : public StartupTest
{
protected:
    // A later modification date of the user's manifest, so that the next refresh reloads the memes on a worker.
    void touchMemeManifest()
    {
        QFile manifest(dir.file(QStringLiteral("memes/memes.json")));
        ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            manifest.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    }

    // Destroys the coordinator while its meme library's load is held on a worker, then lets the load end: nothing
    // may touch freed memory (the sanitizer watches), the library outlives the coordinator while it loads, and it
    // goes once the load is done.
    void destroyMidLoadAndSettle(LoadGate& gate)
    {
        ASSERT_TRUE(waitUntil([&] { return gate.reached(); })) << "no load reached a worker";
        const std::weak_ptr<MemeLibrary> library = coordinator->memeLibrary().weak_from_this();
        coordinator.reset();
        EXPECT_FALSE(library.expired()) << "the load was still running when the coordinator went";
        gate.open();
        EXPECT_TRUE(waitUntil([&] { return library.expired(); })) << "the library outlived its load";
        drain();
    }
};

TEST_F(DetachedWorkTest, CoordinatorGoneWhileTheStartUpTaskLoadsMemes)
{
    create();
    LoadGate gate(coordinator->memeLibrary());
    coordinator->start();
    EXPECT_TRUE(coordinator->state().memeLibrarySummary.isEmpty()) << "the start-up task is still running";
    destroyMidLoadAndSettle(gate);
}

TEST_F(DetachedWorkTest, CoordinatorGoneWhileAPollPassOrAfterTurnWorkLoadsMemes)
{
    for (const bool afterTurn : {false, true}) {
        SCOPED_TRACE(afterTurn ? "after-turn work" : "poll pass");
        create();
        startAndSettle();
        touchMemeManifest();
        LoadGate gate(coordinator->memeLibrary());
        if (afterTurn)
            coordinator->afterChatTurn();
        else
            scheduler->fire();
        destroyMidLoadAndSettle(gate);
    }
}

} // namespace
