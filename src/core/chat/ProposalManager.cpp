/*
 * Tracks proposals from registration to confirmation or rejection, with a ledger mapping each
 * confirmed proposalId to the id its write created. Both confirm overloads consult the ledger
 * first, so a repeat reports the earlier result instead of writing again. The coroutine overload
 * also shares one running write among overlapping calls. Changes go through save(), which trims
 * old settled entries before handing the state to the store.
 */
#include "chat/ProposalManager.h"

#include <QDir>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <set>
#include <vector>

#include "checkins/RuleStore.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"

// The base class is initialised before the members, so the message is built from payload before it
// is moved away. A noAccess payload of "Calendar" reads "Calendar access is not granted".
WriteError::WriteError(Case kind, QString payload)
    : std::runtime_error(
          (kind == Case::noAccess ? payload + QStringLiteral(" access is not granted") : payload).toStdString()),
      m_case(kind), m_payload(std::move(payload))
{
}

WriteError WriteError::noAccess(const QString& what)
{
    return WriteError(Case::noAccess, what);
}

WriteError WriteError::unsupported(const QString& reason)
{
    return WriteError(Case::unsupported, reason);
}

QString WriteError::errorDescription() const
{
    return QString::fromStdString(what());
}

// A confirmation whose write is still running; later confirmations of the same proposalId wait on it.
struct ProposalManager::InFlight
{
    std::optional<ConfirmResult> result;
    std::vector<std::coroutine_handle<>> waiters;

    // Holds a plain pointer: the caller keeps the shared state alive in a named local, since temporaries with
    // destructors inside a co_await expression are not handled reliably by every compiler.
    struct Awaiter
    {
        InFlight* flight;
        bool await_ready() const noexcept { return flight->result.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) const { flight->waiters.push_back(handle); }
        ConfirmResult await_resume() const { return *flight->result; }
    };

    // The result is set before any waiter resumes, because await_resume reads it. Waiters run
    // inline, in the order they arrived, before this returns.
    void finish(const ConfirmResult& outcome)
    {
        result = outcome;
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto handle : pending)
            handle.resume();
    }
};

namespace {

// Leaves out id, proposalId, status and createdAt, so a proposal sent again later still matches
// the settled one it repeats.
bool payloadEquivalent(const RuleProposal& a, const RuleProposal& b)
{
    return a.kind == b.kind && a.name == b.name && a.applicationMatch == b.applicationMatch &&
           a.bundleIDMatch == b.bundleIDMatch && a.domainMatch == b.domainMatch &&
           a.thresholdMinutes == b.thresholdMinutes && a.excludedModes == b.excludedModes &&
           a.cooldownMinutes == b.cooldownMinutes && a.responseStyle == b.responseStyle && a.event == b.event &&
           a.reminder == b.reminder && a.settingsChange == b.settingsChange && a.forget == b.forget;
}

} // namespace

ProposalManager::ProposalManager(const QString& directory)
{
    // Without a directory m_store stays null and the state lives in memory only.
    if (directory.isEmpty())
        return;
    m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("proposals.json")));
    if (auto state = m_store->load<SavedState>()) {
        m_proposals = std::move(state->proposals);
        m_ledger = std::move(state->ledger);
    }
}

ProposalManager::~ProposalManager() = default;

// The pointer leads into m_proposals; an append or a save() that trims the list can invalidate it.
RuleProposal* ProposalManager::find(const QString& proposalId)
{
    for (RuleProposal& p : m_proposals)
        if (p.proposalId == proposalId)
            return &p;
    return nullptr;
}

std::optional<RuleProposal> ProposalManager::proposal(const QString& proposalId) const
{
    for (const RuleProposal& p : m_proposals)
        if (p.proposalId == proposalId)
            return p;
    return std::nullopt;
}

QList<RuleProposal> ProposalManager::pendingProposals() const
{
    QList<RuleProposal> pending;
    for (const RuleProposal& p : m_proposals)
        if (!p.isSettled())
            pending.append(p);
    return pending;
}

// Callers must go on with the returned proposal, as its proposalId or content may differ from what
// they passed in.
RuleProposal ProposalManager::registerProposal(RuleProposal incoming)
{
    const RuleProposal* held = find(incoming.proposalId);
    if (!held) {
        m_proposals.append(incoming);
        save();
        return incoming;
    }
    // A pending proposal wins even over different content under the same id. A settled one is
    // returned only for equal content, so a repeat keeps its earlier outcome.
    if (!held->isSettled() || payloadEquivalent(*held, incoming))
        return *held;

    Log::daror(QStringLiteral("proposalId collision on ") + incoming.proposalId +
               QStringLiteral(" — registering as a new proposal"));
    // Takes the first free suffix: with "walk" and "walk-2" held, the new proposal becomes
    // "walk-3".
    for (int n = 2;; ++n) {
        const QString candidate = incoming.proposalId + QLatin1Char('-') + QString::number(n);
        if (!find(candidate)) {
            incoming.proposalId = candidate;
            break;
        }
    }
    m_proposals.append(incoming);
    save();
    return incoming;
}

ConfirmResult ProposalManager::confirm(const QString& proposalId, RuleStore& ruleStore, const QDateTime& now)
{
    if (const auto it = m_ledger.find(proposalId); it != m_ledger.end())
        return ConfirmResult::duplicate(it->second);
    RuleProposal* held = find(proposalId);
    if (!held)
        return ConfirmResult::notFound();
    held->status = RuleProposal::Status::confirmed;
    const AccountabilityRule rule = held->makeRule(now);
    ruleStore.add(rule);
    m_ledger[proposalId] = rule.id;
    // May remove entries from the list, so held must not be used past this point.
    save();
    return ConfirmResult::created(rule.id);
}

// The id and the executor are taken by value because the coroutine frame needs them after a
// suspension.
QCoro::Task<ConfirmResult> ProposalManager::confirm(QString proposalId, Executor execute)
{
    if (const auto it = m_ledger.find(proposalId); it != m_ledger.end())
        co_return ConfirmResult::duplicate(it->second);
    if (const auto it = m_inFlight.find(proposalId); it != m_inFlight.end()) {
        // The write is already running for this proposal: never run it twice.
        const std::shared_ptr<InFlight> running = it->second;
        const ConfirmResult first = co_await InFlight::Awaiter{running.get()};
        // Only the call that ran the write reports created; those that waited get duplicate with
        // the same id, or the same failure.
        if (first.kind == ConfirmResult::Case::created)
            co_return ConfirmResult::duplicate(first.ruleID);
        co_return first;
    }
    const RuleProposal* held = find(proposalId);
    if (!held)
        co_return ConfirmResult::notFound();

    // Marked before the first suspension so an overlapping confirmation sees it.
    auto flight = std::make_shared<InFlight>();
    m_inFlight[proposalId] = flight;
    // The write works from a copy, since the list can change while it is suspended.
    const RuleProposal snapshot = *held;

    ConfirmResult result;
    try {
        // Called inside the try so that an exception thrown directly by execute also becomes a
        // failed result. Status and ledger are then still untouched, and a later confirmation can
        // run the write again.
        QCoro::Task<QUuid> writing = execute(snapshot);
        const QUuid created = co_await writing;
        // Other requests may have been served during the write: look the proposal up again.
        if (RuleProposal* again = find(proposalId))
            again->status = RuleProposal::Status::confirmed;
        m_ledger[proposalId] = created;
        save();
        result = ConfirmResult::created(created);
    } catch (const WriteError& error) {
        result = ConfirmResult::failed(error.errorDescription());
    } catch (const std::exception& error) {
        result = ConfirmResult::failed(QString::fromStdString(error.what()));
    }
    // Erased before the waiters resume: one that confirms again after a failure must start a new
    // write, not find this finished one and receive its old result.
    m_inFlight.erase(proposalId);
    flight->finish(result);
    co_return result;
}

void ProposalManager::reject(const QString& proposalId)
{
    RuleProposal* held = find(proposalId);
    if (!held)
        return;
    // The entry stays in the list with its new status, so registerProposal still finds the id.
    held->status = RuleProposal::Status::rejected;
    save();
}

// Pending proposals are never trimmed; only settled ones count towards the cap.
void ProposalManager::save()
{
    std::vector<const RuleProposal*> settled;
    for (const RuleProposal& p : m_proposals)
        if (p.isSettled())
            settled.push_back(&p);
    if (settled.size() > size_t(settledProposalCap)) {
        // Newest first, so with two more than the cap, the two with the oldest createdAt go. Equal
        // times keep their list order.
        std::stable_sort(settled.begin(), settled.end(),
                         [](const RuleProposal* a, const RuleProposal* b) { return a->createdAt > b->createdAt; });
        // Ids are collected because removeIf moves the elements the settled pointers refer to.
        std::set<QUuid> keep;
        for (size_t i = 0; i < size_t(settledProposalCap); ++i)
            keep.insert(settled[i]->id);
        m_proposals.removeIf([&](const RuleProposal& p) { return p.isSettled() && !keep.contains(p.id); });
    }

    std::set<QString> held;
    for (const RuleProposal& p : m_proposals)
        held.insert(p.proposalId);
    // Keeps the ledger from outgrowing the list. Once a proposal is trimmed, confirming its id
    // returns notFound rather than duplicate.
    std::erase_if(m_ledger, [&](const auto& entry) { return !held.contains(entry.first); });

    if (!m_store)
        return;
    m_store->saveInBackground(SavedState{m_proposals, m_ledger}, QStringLiteral("proposals"));
}
