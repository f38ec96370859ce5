/*
 * Brings a whole coordinator to the point where one of its services waits on a reply, destroys it
 * there, and checks that nothing touches freed memory, that stopped services log no failure, and
 * that the disk holds what it should. A table row names the request to leave unanswered, the work
 * that provokes it and the checks for afterwards; one parameterized test runs every row. The order
 * is fixed: start up, begin the work, see the request arrive, destroy the coordinator, drain the
 * event loop, then reopen the stores.
 */
#include <QCoreApplication>

#include "CoordinatorFixture.h"
#include "checkins/RuleStore.h"
#include "librarian/LibrarianService.h"
#include "librarian/SessionRolloverService.h"
#include "memes/MemeClassifierService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/PeriodSummaryStore.h"
#include "storage/SettingsStore.h"
#include "support/MemeFixtures.h"
#include "support/TestWait.h"

using namespace CoordinatorTest;

namespace {

// Declared ahead because the two types need each other: the callbacks of a waiting point take the
// fixture, and the fixture takes a waiting point as its parameter.
class TeardownTest;

// A point at which a service waits on a reply, and how to bring the coordinator there.
struct WaitingPoint
{
    // Becomes the last part of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // Whether a request is the one the service waits on (the server never answers it).
    std::function<bool(const FakeRequest&)> awaited;
    // Starts the work and leaves it waiting; nothing holds the task.
    std::function<void(TeardownTest&)> begin;
    // Stopped services end quietly: the abort of their request is not logged as a failure.
    bool quiet = true;
    // What must hold on disk once the coordinator is gone.
    std::function<void(TeardownTest&)> afterwards;
};

// The callbacks in the table are free lambdas, not members, so the fixture parts they use are made
// public here.
class TeardownTest : public Fixture, public ::testing::WithParamInterface<WaitingPoint>
{
public:
    using Fixture::clock;
    using Fixture::coordinator;
    using Fixture::dir;
    using Fixture::frontmost;

    // Puts a finished exchange straight into the history, so a row gets its two messages without
    // sending a chat request.
    void say(const QString& user, const QString& reply)
    {
        coordinator->history().append(
            ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, user, clock.now(), false));
        coordinator->history().append(
            ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant, reply, clock.now(), false));
    }

    // The session id noted before the close-out begins; the coordinator can't be asked for it once
    // it is gone.
    QUuid openSession;
};

bool bodyHas(const FakeRequest& request, const char* marker)
{
    return request.body.contains(marker);
}

const WaitingPoint waitingPoints[] = {
    {"AfterTurnExtraction",
     [](const FakeRequest& r) { return bodyHas(r, "librarian_extraction"); },
     [](TeardownTest& t) {
         t.say(QStringLiteral("q"), QStringLiteral("a"));
         // One turn is below the 29 at which a turn starts an extraction by itself, so this ends
         // without the awaited request and the explicit call below sends it.
         QCoro::waitFor(t.coordinator->afterChatTurn());
         // The task is dropped on purpose: waiting for it would block, as its request gets no
         // answer.
         t.coordinator->extractPendingTurns();
     },
     true,
     {}},
    {"DailyCloseout", [](const FakeRequest& r) { return bodyHas(r, "daily_closeout"); },
     [](TeardownTest& t) {
         t.say(QStringLiteral("q"), QStringLiteral("a"));
         t.openSession = t.coordinator->sessions().activeSession()->id;
         // 86400 seconds are one full day, so the rollover finds a session that belongs to the day
         // before.
         t.clock.advanceSeconds(86400);
         t.coordinator->rollover().forceRollover(t.clock.now());
     },
     true,
     [](TeardownTest& t) {
         // Nothing of the close-out was written: the next start closes the same day again.
         EXPECT_EQ(DailySessionStore(t.dir.path(), 5).activeSession()->id, t.openSession);
         EXPECT_TRUE(PeriodSummaryStore(t.dir.path()).list(PeriodType::day).isEmpty());
         EXPECT_EQ(ChatHistoryStore(t.dir.path()).messages().size(), 2);
     }},
    {"MemoryCleanup", [](const FakeRequest& r) { return bodyHas(r, "memory_cleanup"); },
     [](TeardownTest& t) {
         MemoryStore& memory = t.coordinator->memory();
         memory.beginBatch();
         // The index keeps the texts distinct. Ten notes have 249 characters and ninety have 250,
         // 24,990 in all, which is the bulk that makes the cleanup worth a request.
         for (int i = 0; i < 100; ++i)
             memory.addNote(QStringLiteral("filler %1 ").arg(i) + QString(240, QLatin1Char('x')), MemoryCategory::misc,
                            MemoryKind::fact, MemorySource::librarianSynthesis, std::nullopt, false, std::nullopt,
                            t.clock.now());
         memory.endBatch();
         t.coordinator->librarian().cleanupIfNeeded();
     },
     true,
     [](TeardownTest& t) {
         // A second store on the same directory reads what was really written, not what the old
         // one held in memory.
         const MemoryStore memory(t.dir.path(), t.clock);
         EXPECT_FALSE(memory.data().lastCleanupAt.has_value());
         EXPECT_EQ(memory.allNotes(false).size(), 100);
     }},
    {"MemeReaction",
     [](const FakeRequest& r) { return bodyHas(r, "meme_reaction"); },
     [](TeardownTest& t) {
         t.dir.write(QStringLiteral("cat.png"), MemeFixtures::png(4, 4));
         // The import must be finished first, so that the classifier has a meme to choose from.
         QCoro::waitFor(t.coordinator->importMemeImages({t.dir.file(QStringLiteral("cat.png"))}, MemeEmotion::amused));
         t.coordinator->settings().update([](AppSettings& settings) { settings.memeModeEnabled = true; });
         const ChatMessage user(QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("a joke"), t.clock.now(),
                                false);
         const ChatMessage reply(QUuid::createUuid(), ChatMessage::Role::assistant, QStringLiteral("ha"), t.clock.now(),
                                 false);
         t.coordinator->memeClassifier().reactToExchange(user, reply, t.clock.now());
     },
     true,
     {}},
    {"ChatTurn", [](const FakeRequest& r) { return bodyHas(r, "test-model") && bodyHas(r, "hello there"); },
     [](TeardownTest& t) { t.coordinator->chat().submit(QStringLiteral("hello there")); }, true,
     [](TeardownTest& t) {
         const QList<ChatMessage> messages = ChatHistoryStore(t.dir.path()).messages();
         // The user's message is stored before the reply arrives, and an interrupted turn leaves
         // no assistant message. The assertion stops the test before first() could run on an empty
         // list.
         ASSERT_EQ(messages.size(), 1);
         EXPECT_EQ(messages.first().role, ChatMessage::Role::user);
     }},
    {"CheckinCompose",
     [](const FakeRequest& r) { return bodyHas(r, "Too much game"); },
     [](TeardownTest& t) {
         AccountabilityRule rule;
         rule.id = QUuid::createUuid();
         // The rule's name doubles as the marker by which the row recognizes its request.
         rule.name = QStringLiteral("Too much game");
         rule.enabled = true;
         rule.trigger.kind = RuleTrigger::Kind::application;
         rule.trigger.applicationNames = {QStringLiteral("Game")};
         rule.trigger.bundleIdentifiers = {QStringLiteral("game")};
         rule.trigger.thresholdMinutes = 1;
         rule.cooldownMinutes = 30;
         rule.createdAt = t.clock.now();
         rule.updatedAt = t.clock.now();
         t.coordinator->rules().add(rule);
         t.frontmost->app = FrontmostApp{QStringLiteral("Game"), QStringLiteral("game")};
         // The first poll only sees the game come to the front. Two minutes later the second poll
         // finds the one-minute threshold passed and composes the check-in, so that one is not
         // waited for.
         QCoro::waitFor(t.coordinator->pollOnce(t.clock.now()));
         t.clock.advanceSeconds(120);
         t.coordinator->pollOnce(t.clock.now());
     },
     false,
     {}},
    {"CanvasSync",
     [](const FakeRequest& r) { return r.path.startsWith(QLatin1String("/api/v1/")); },
     [](TeardownTest& t) {
         QCoro::waitFor(t.coordinator->saveCanvasAPIToken(QStringLiteral("canvas-token")));
         t.coordinator->syncCanvasNow();
     },
     false,
     {}},
};

// Mended: quitting while a service waited on a reply freed the service before the network manager, whose
// destruction then aborted the reply and resumed the service's coroutine in freed memory (caught by ASan).
TEST_P(TeardownTest, QuittingWhileAServiceWaitsOnAReplyFreesNothingInUse)
{
    const WaitingPoint& point = GetParam();
    int waiting = 0;
    // Set before the coordinator exists, so start-up requests pass through it too; those that
    // don't match are left to the server's other handling.
    server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (!point.awaited(request))
            return std::nullopt;
        ++waiting;
        return FakeResponse::silent();
    });
    create();
    run(coordinator->startUp());
    point.begin(*this);
    // Without this wait the coordinator could be destroyed before the request was out, and the
    // test would pass without testing anything.
    ASSERT_TRUE(waitUntil([&] { return waiting > 0; }));

    // Capturing starts only now, so messages from start-up and from beginning the work don't
    // count.
    LogCapture log;
    coordinator.reset();
    // Whatever the teardown left for the event loop runs before the test ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deferred deletions are sent explicitly first, since processEvents alone may leave them
    // queued when no event loop is running.
    QCoreApplication::processEvents();

    if (point.quiet) {
        EXPECT_FALSE(log.contains(QStringLiteral("failed"))) << log.lines().join('\n').toStdString();
    }
    if (point.afterwards)
        point.afterwards(*this);
}

INSTANTIATE_TEST_SUITE_P(EveryWaitingPoint, TeardownTest, ::testing::ValuesIn(waitingPoints),
                         [](const ::testing::TestParamInfo<WaitingPoint>& info) { return info.param.name; });

} // namespace
