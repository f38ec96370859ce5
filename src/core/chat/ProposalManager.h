#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>

#include <qcoro/qcorotask.h>

#include "chat/RuleProposal.h"
#include "models/JsonCodec.h"

class JSONFileStore;
class RuleStore;

// The error the coordinator's write executor throws; what() is its readable description.
class WriteError : public std::runtime_error
{
public:
    enum class Case
    {
        noAccess,
        unsupported
    };

    static WriteError noAccess(const QString& what);
    static WriteError unsupported(const QString& reason);

    Case kind() const { return m_case; }
    QString payload() const { return m_payload; }
    // "<what> access is not granted", or the reason unchanged.
    QString errorDescription() const;

    friend bool operator==(const WriteError& a, const WriteError& b)
    {
        return a.m_case == b.m_case && a.m_payload == b.m_payload;
    }

private:
    WriteError(Case kind, QString payload);
    Case m_case;
    QString m_payload;
};

// The outcome of confirming a proposal.
struct ConfirmResult
{
    enum class Case
    {
        created,
        duplicate,
        failed,
        notFound
    };

    Case kind = Case::notFound;
    // created and duplicate: the new rule's id or the executor's result.
    QUuid ruleID;
    // failed: the error's readable description.
    QString message;

    static ConfirmResult created(const QUuid& id) { return {Case::created, id, QString()}; }
    static ConfirmResult duplicate(const QUuid& id) { return {Case::duplicate, id, QString()}; }
    static ConfirmResult failed(const QString& message) { return {Case::failed, QUuid(), message}; }
    static ConfirmResult notFound() { return {Case::notFound, QUuid(), QString()}; }

    friend bool operator==(const ConfirmResult&, const ConfirmResult&) = default;
};

// Keeps every proposal of the model, pending and settled, and the ledger of what each confirmation created,
// in proposals.json. Without a directory it works in memory only. Used on the main thread only.
class ProposalManager
{
public:
    static constexpr int settledProposalCap = 100;

    // The write that confirms a proposal of a kind other than rule: gives the UUID of what it created or
    // throws (a WriteError or any std::exception).
    using Executor = std::function<QCoro::Task<QUuid>(RuleProposal)>;

    // The whole content of proposals.json.
    struct SavedState
    {
        QList<RuleProposal> proposals;
        std::map<QString, QUuid> ledger;

        static constexpr auto jsonFields()
        {
            return std::make_tuple(Json::field("proposals", &SavedState::proposals),
                                   Json::field("ledger", &SavedState::ledger));
        }
    };

    explicit ProposalManager(const QString& directory = QString());
    ~ProposalManager();
    ProposalManager(const ProposalManager&) = delete;
    ProposalManager& operator=(const ProposalManager&) = delete;

    QList<RuleProposal> proposals() const { return m_proposals; }
    std::map<QString, QUuid> ledger() const { return m_ledger; }

    // Adds a proposal from the model, or returns the one already held under its proposalId. The returned
    // record carries the incoming id when the incoming proposal was stored, else the held one's.
    RuleProposal registerProposal(RuleProposal proposal);
    QList<RuleProposal> pendingProposals() const;
    std::optional<RuleProposal> proposal(const QString& proposalId) const;

    // Confirms a proposal by creating its check-in rule in the rule store.
    ConfirmResult confirm(const QString& proposalId, RuleStore& ruleStore, const QDateTime& now);
    // Confirms a proposal of another kind by running the write. A confirmation that arrives while another of
    // the same proposalId is still running does not run the write again: it waits and answers duplicate
    // with the first one's UUID (or the first one's failure).
    QCoro::Task<ConfirmResult> confirm(QString proposalId, Executor execute);
    void reject(const QString& proposalId);

private:
    struct InFlight;

    RuleProposal* find(const QString& proposalId);
    void save();

    QList<RuleProposal> m_proposals;
    std::map<QString, QUuid> m_ledger;
    std::unique_ptr<JSONFileStore> m_store;
    std::map<QString, std::shared_ptr<InFlight>> m_inFlight;
};
