#pragma once

#include <QWidget>
#include <functional>

#include <QCoroTask>

#include "chat/RuleProposal.h"

class AppCoordinator;
class LocaleFormatting;
class QLabel;
class QPushButton;

// One pending proposal above the transcript: what it would do, and Confirm, Allow always (calendar events,
// reminders and settings changes only) and Reject. The choice goes to the coordinator; while it runs the buttons
// are disabled, so a double click never carries out a write twice.
class ProposalCard : public QWidget
{
    Q_OBJECT

public:
    enum class Choice
    {
        confirm,
        allowAlways,
        reject
    };
    // What a press runs: the coordinator's command for the choice, with the proposal's text id.
    using Command = std::function<QCoro::Task<void>(Choice, QString proposalId)>;

    ProposalCard(AppCoordinator* coordinator, const RuleProposal& proposal, QWidget* parent = nullptr);

    const RuleProposal& proposal() const { return m_proposal; }

    static QString headline(const RuleProposal& proposal);
    static QString detail(const RuleProposal& proposal, const LocaleFormatting& formatting);
    static bool offersAllowAlways(RuleProposal::Kind kind);

    QPushButton* confirmButton() const { return m_confirm; }
    // Null for the kinds that do not offer it.
    QPushButton* allowAlwaysButton() const { return m_allowAlways; }
    QPushButton* rejectButton() const { return m_reject; }
    QLabel* headlineLabel() const { return m_headline; }
    QLabel* detailLabel() const { return m_detail; }
    bool isBusy() const { return m_busy; }

    // Replaces what the buttons run (the coordinator's commands by default).
    void setCommand(Command command) { m_command = std::move(command); }

Q_SIGNALS:
    // A button was pressed and its command started; the card goes once the coordinator drops the proposal.
    void choiceMade();

private:
    void choose(Choice choice);
    QCoro::Task<void> run(Choice choice);
    void setBusy(bool busy);

    RuleProposal m_proposal;
    Command m_command;
    bool m_busy = false;
    QLabel* m_headline = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_allowAlways = nullptr;
    QPushButton* m_reject = nullptr;
};
