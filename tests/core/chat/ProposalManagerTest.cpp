/*
 * Checks how a ProposalManager registers, confirms, rejects, prunes, saves and reloads proposals,
 * both purely in memory and backed by a proposals.json in a temporary directory. Each test builds
 * its own manager, feeds it records from one helper, then compares the returned result with the
 * manager's list and ledger, and in some cases with the file or the log. Rule proposals are
 * confirmed synchronously against a RuleStore, while other kinds go through an executor coroutine
 * whose task is driven with QCoro::waitFor. The gate holds such an executor halfway, so
 * overlapping confirmations run in a fixed order without timers or threads.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <coroutine>
#include <qcoro/qcorotask.h>

#include "checkins/RuleStore.h"
#include "chat/ProposalManager.h"
#include "support/TempDir.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"

namespace {

const QDateTime kBase(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);

// The UUID is fresh on each call while the other fields repeat. Two calls with the same arguments
// therefore differ only in id, which shows whether the manager kept the held record or took the
// new one.
RuleProposal proposal(const QString& proposalId, const QString& name = QStringLiteral("Walk"),
                      RuleProposal::Kind kind = RuleProposal::Kind::rule, int minutesAfterBase = 0)
{
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = proposalId;
    p.kind = kind;
    p.name = name;
    p.thresholdMinutes = 30;
    // The offset may be negative: -500 gives 00:40 on the same day, 8 h 20 min before the 09:00
    // base.
    p.createdAt = kBase.addSecs(60 * minutesAfterBase);
    return p;
}

// An executor step that stays suspended until the test releases it.
class Gate
{
public:
    // The awaiter refers to the gate: the coroutine machinery may copy what is awaited.
    struct Awaiter
    {
        // Not owned, so the gate must outlive any coroutine suspended on it.
        Gate* gate;
        bool await_ready() const noexcept { return gate->m_open; }
        // There is room for one handle only. A second coroutine waiting on the same closed gate
        // would overwrite the first, which would then never be resumed.
        void await_suspend(std::coroutine_handle<> h) const { gate->m_waiting = h; }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }
    bool hasWaiter() const { return bool(m_waiting); }
    void release()
    {
        // Opened before resuming, because the coroutine runs inside this call and a further wait
        // on the gate must pass straight through.
        m_open = true;
        // The handle is cleared before the resume, so a repeated release cannot resume a coroutine
        // that has already moved on or finished.
        if (auto h = std::exchange(m_waiting, {}))
            h.resume();
    }

private:
    std::coroutine_handle<> m_waiting;
    bool m_open = false;
};

// The counter is borrowed and must outlive the executor's calls. It tells whether a confirmation
// ran the write at all, which the returned id alone cannot show.
ProposalManager::Executor succeedWith(QUuid id, int* calls = nullptr)
{
    return [id, calls](RuleProposal) -> QCoro::Task<QUuid> {
        if (calls)
            ++*calls;
        co_return id;
    };
}

TEST(ProposalManagerRegister, RepeatsAndCollisions)
{
    LogCapture log;
    ProposalManager manager;
    const RuleProposal first = proposal(QStringLiteral("x"));
    EXPECT_EQ(manager.registerProposal(first).id, first.id);
    // A repeat while pending returns the held record, even with another payload.
    EXPECT_EQ(manager.registerProposal(proposal(QStringLiteral("x"), QStringLiteral("Other"))).id, first.id);
    EXPECT_EQ(manager.proposals().size(), 1);

    manager.reject(QStringLiteral("x"));
    const RuleProposal same = proposal(QStringLiteral("x"));
    // Same content under a settled id: the rejected record comes back unchanged, neither reopened
    // nor duplicated, and nothing is logged.
    const RuleProposal back = manager.registerProposal(same);
    EXPECT_EQ(back.id, first.id);
    EXPECT_EQ(back.status, RuleProposal::Status::rejected);
    EXPECT_EQ(manager.proposals().size(), 1);
    EXPECT_TRUE(log.lines().isEmpty());

    const RuleProposal other = proposal(QStringLiteral("x"), QStringLiteral("Other"));
    const RuleProposal stored = manager.registerProposal(other);
    EXPECT_EQ(stored.id, other.id);
    EXPECT_EQ(stored.proposalId, QStringLiteral("x-2"));
    EXPECT_EQ(stored.status, RuleProposal::Status::pending);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("daror: proposalId collision on x — registering as a new proposal")});
    // The base id is still x, so the pending x-2 is not returned as a repeat. The next free suffix
    // is taken, leaving x-2 and x-3 pending beside the rejected x.
    EXPECT_EQ(manager.registerProposal(proposal(QStringLiteral("x"), QStringLiteral("Third"))).proposalId,
              QStringLiteral("x-3"));
    EXPECT_EQ(manager.pendingProposals().size(), 2);
    EXPECT_EQ(manager.proposal(QStringLiteral("x-2"))->name, QStringLiteral("Other"));
}

TEST(ProposalManagerRegister, SuffixSkipsIdsAlreadyHeld)
{
    ProposalManager manager;
    // Takes the first suffix in advance, so the later collision on x has to move on to x-3 instead
    // of overwriting this record.
    manager.registerProposal(proposal(QStringLiteral("x-2"), QStringLiteral("Unrelated")));
    manager.registerProposal(proposal(QStringLiteral("x")));
    manager.reject(QStringLiteral("x"));
    EXPECT_EQ(manager.registerProposal(proposal(QStringLiteral("x"), QStringLiteral("Changed"))).proposalId,
              QStringLiteral("x-3"));
}

TEST(ProposalManagerConfirm, RuleTwiceCreatesOneRule)
{
    TempDir dir;
    ProposalManager manager(dir.path());
    RuleStore rules;
    manager.registerProposal(proposal(QStringLiteral("r")));
    // One day after the proposal's own createdAt, so the check below can tell that the rule is
    // stamped with the confirmation time.
    const QDateTime now = kBase.addDays(1);

    const ConfirmResult first = manager.confirm(QStringLiteral("r"), rules, now);
    ASSERT_EQ(first.kind, ConfirmResult::Case::created);
    ASSERT_EQ(rules.rules().size(), 1);
    EXPECT_EQ(rules.rules()[0].id, first.ruleID);
    EXPECT_EQ(rules.rules()[0].createdAt, now);
    EXPECT_EQ(manager.proposal(QStringLiteral("r"))->status, RuleProposal::Status::confirmed);
    EXPECT_EQ(manager.ledger().at(QStringLiteral("r")), first.ruleID);

    EXPECT_EQ(manager.confirm(QStringLiteral("r"), rules, now), ConfirmResult::duplicate(first.ruleID));
    EXPECT_EQ(rules.rules().size(), 1);
    EXPECT_EQ(manager.confirm(QStringLiteral("nope"), rules, now), ConfirmResult::notFound());

    // The file holds what memory holds.
    ProposalManager reloaded(dir.path());
    // The first manager is still alive, so its records must reach the file without help from its
    // destructor.
    EXPECT_EQ(reloaded.proposals(), manager.proposals());
    EXPECT_EQ(reloaded.ledger(), manager.ledger());
}

TEST(ProposalManagerConfirm, ExecutorFailureLeavesProposalPending)
{
    TempDir dir;
    ProposalManager manager(dir.path());
    manager.registerProposal(
        proposal(QStringLiteral("c"), QStringLiteral("Dentist"), RuleProposal::Kind::calendarEvent));
    // Snapshot taken before the failing confirmation; the later comparison requires the file to
    // stay byte for byte the same.
    const QByteArray saved = dir.read(QStringLiteral("proposals.json"));

    const ProposalManager::Executor denied = [](RuleProposal) -> QCoro::Task<QUuid> {
        throw WriteError::noAccess(QStringLiteral("Calendar"));
        // Never reached, but it makes the lambda a coroutine, so the exception is stored in the
        // task and surfaces on await. Without it the throw would escape from the executor call
        // itself.
        co_return QUuid();
    };
    EXPECT_EQ(QCoro::waitFor(manager.confirm(QStringLiteral("c"), denied)),
              ConfirmResult::failed(QStringLiteral("Calendar access is not granted")));
    EXPECT_EQ(manager.proposal(QStringLiteral("c"))->status, RuleProposal::Status::pending);
    EXPECT_TRUE(manager.ledger().empty());
    EXPECT_EQ(dir.read(QStringLiteral("proposals.json")), saved);

    const QUuid eventId = QUuid::createUuid();
    EXPECT_EQ(QCoro::waitFor(manager.confirm(QStringLiteral("c"), succeedWith(eventId))),
              ConfirmResult::created(eventId));
    EXPECT_EQ(manager.proposal(QStringLiteral("c"))->status, RuleProposal::Status::confirmed);
    int calls = 0;
    // The executor offers a different id, so getting eventId back shows that the answer comes from
    // the earlier confirmation.
    EXPECT_EQ(QCoro::waitFor(manager.confirm(QStringLiteral("c"), succeedWith(QUuid::createUuid(), &calls))),
              ConfirmResult::duplicate(eventId));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(QCoro::waitFor(manager.confirm(QStringLiteral("gone"), succeedWith(eventId))), ConfirmResult::notFound());
}

TEST(ProposalManagerConfirm, OverlappingConfirmationsRunTheWriteOnce)
{
    for (const bool succeeds : {true, false}) {
        ProposalManager manager;
        manager.registerProposal(
            proposal(QStringLiteral("s"), QStringLiteral("k → 1"), RuleProposal::Kind::settingsChange));
        Gate gate;
        int calls = 0;
        const QUuid written = QUuid::createUuid();
        // Captures by reference, and the captures live in the lambda object rather than the
        // coroutine frame. The lambda, gate and counter must therefore stay alive until both
        // confirmations have finished.
        const ProposalManager::Executor slow = [&](RuleProposal) -> QCoro::Task<QUuid> {
            ++calls;
            co_await gate.wait();
            if (!succeeds)
                throw WriteError::unsupported(QStringLiteral("missing settings payload"));
            co_return written;
        };

        // QCoro tasks start eagerly, so this call already runs the executor up to the closed gate
        // before returning.
        auto first = manager.confirm(QStringLiteral("s"), slow);
        auto second = manager.confirm(QStringLiteral("s"), slow);
        // Other requests are served while the write waits; the proposal is rejected meanwhile.
        manager.reject(QStringLiteral("s"));
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(gate.hasWaiter());
        // Resumes the executor on this stack, so its co_return or throw happens before release
        // returns.
        gate.release();

        const ConfirmResult a = QCoro::waitFor(first);
        const ConfirmResult b = QCoro::waitFor(second);
        EXPECT_EQ(calls, 1);
        if (succeeds) {
            EXPECT_EQ(a, ConfirmResult::created(written));
            EXPECT_EQ(b, ConfirmResult::duplicate(written));
            // Looked up again after the wait: the write happened, so the proposal is confirmed.
            EXPECT_EQ(manager.proposal(QStringLiteral("s"))->status, RuleProposal::Status::confirmed);
            EXPECT_EQ(manager.ledger().size(), 1u);
        } else {
            EXPECT_EQ(a, ConfirmResult::failed(QStringLiteral("missing settings payload")));
            // The overlapping call shares the first one's failure instead of trying the write
            // itself.
            EXPECT_EQ(b, a);
            EXPECT_TRUE(manager.ledger().empty());
            // Once the first has finished, a new confirmation runs the write again.
            EXPECT_EQ(QCoro::waitFor(manager.confirm(QStringLiteral("s"), succeedWith(written, &calls))).kind,
                      ConfirmResult::Case::created);
            // One call from the gated executor and one from this retry, which succeeds despite the
            // reject made during the wait.
            EXPECT_EQ(calls, 2);
        }
    }
}

TEST(ProposalManagerSave, KeepsTheNewestHundredSettled)
{
    // There is no directory, yet pruning is still expected, so the limit applies to the records in
    // memory too.
    ProposalManager manager;
    RuleStore rules;
    // The oldest settled proposal is registered last, so pruning must go by creation time, not position.
    for (int i = 1; i <= 100; ++i) {
        manager.registerProposal(
            proposal(QStringLiteral("p%1").arg(i), QStringLiteral("n"), RuleProposal::Kind::rule, i));
        manager.confirm(QStringLiteral("p%1").arg(i), rules, kBase);
    }
    // Older than every settled record, but pending proposals neither count towards the hundred nor
    // get pruned.
    manager.registerProposal(
        proposal(QStringLiteral("ancient-pending"), QStringLiteral("n"), RuleProposal::Kind::rule, -500));
    manager.registerProposal(proposal(QStringLiteral("oldest"), QStringLiteral("n"), RuleProposal::Kind::rule, -1));
    // The result is still created, although the record is gone by the time the call returns.
    ASSERT_EQ(manager.confirm(QStringLiteral("oldest"), rules, kBase).kind, ConfirmResult::Case::created);
    // The confirmation's own save already pruned the 101st settled proposal: the oldest, with its ledger entry.
    EXPECT_FALSE(manager.proposal(QStringLiteral("oldest")).has_value());
    EXPECT_FALSE(manager.ledger().contains(QStringLiteral("oldest")));
    EXPECT_EQ(manager.ledger().size(), 100u);
    EXPECT_TRUE(manager.proposal(QStringLiteral("p1")).has_value());
    EXPECT_TRUE(manager.proposal(QStringLiteral("ancient-pending")).has_value());
    // One hundred settled, p1 to p100, plus the pending one. Registration order is kept, so with
    // the last entry pruned the pending proposal ends the list.
    EXPECT_EQ(manager.proposals().size(), 101);
    EXPECT_EQ(manager.proposals().last().proposalId, QStringLiteral("ancient-pending"));
}

TEST(ProposalManagerSave, UnknownIdsAndNoDirectoryWriteNothing)
{
    TempDir dir;
    {
        ProposalManager manager(dir.path());
        manager.reject(QStringLiteral("unknown"));
        RuleStore rules;
        EXPECT_EQ(manager.confirm(QStringLiteral("unknown"), rules, kBase), ConfirmResult::notFound());
        EXPECT_TRUE(dir.entries().isEmpty());
    }
    const QString cwd = QDir::currentPath();
    // A manager without a directory might write to a relative path; moving into the empty
    // directory would make such a file visible to the final check.
    QDir::setCurrent(dir.path());
    ProposalManager memoryOnly;
    memoryOnly.registerProposal(proposal(QStringLiteral("m")));
    memoryOnly.reject(QStringLiteral("m"));
    EXPECT_EQ(memoryOnly.proposal(QStringLiteral("m"))->status, RuleProposal::Status::rejected);
    // The current directory is process-wide, so it is put back before later tests run.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(ProposalManagerSave, FailedSaveIsLoggedAndStateKept)
{
    TempDir dir;
    // A directory occupying the file's name makes the save fail.
    QDir(dir.path()).mkpath(QStringLiteral("proposals.json"));
    LogCapture log;
    ProposalManager manager(dir.path());
    manager.registerProposal(proposal(QStringLiteral("f")));
    EXPECT_EQ(manager.proposals().size(), 1);
    // The failure is logged by the save, which may still be running when registerProposal returns,
    // so the log is read only after this wait.
    JSONFileStore::waitForAllSaves();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("daror: failed to persist proposals: ")));
}

TEST(ProposalManagerLoad, FileShapeAndUndecodableFiles)
{
    TempDir dir;
    const QUuid ruleId = QUuid::createUuid();
    // The ledger id is upper case without braces and must still parse to the same QUuid. The
    // record has no kind, threshold or creation time, yet it loads.
    dir.write(QStringLiteral("proposals.json"), QByteArray(R"({"ledger":{"a":")") +
                                                    ruleId.toString(QUuid::WithoutBraces).toUpper().toUtf8() +
                                                    R"("},"proposals":[{"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF",
        "proposalId":"a","name":"Walk","status":"confirmed"}]})");
    ProposalManager manager(dir.path());
    ASSERT_EQ(manager.proposals().size(), 1);
    EXPECT_EQ(manager.ledger().at(QStringLiteral("a")), ruleId);

    TempDir broken;
    // Valid JSON, but without a ledger key. The manager then starts empty and the file no longer
    // remains under its name.
    broken.write(QStringLiteral("proposals.json"), R"({"proposals":[]})");
    LogCapture log;
    ProposalManager empty(broken.path());
    EXPECT_TRUE(empty.proposals().isEmpty());
    EXPECT_FALSE(broken.exists(QStringLiteral("proposals.json")));
}

} // namespace
