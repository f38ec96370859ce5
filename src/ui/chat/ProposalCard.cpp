/*
 * Builds the card's widgets once, in the constructor, from a copied proposal and the static text
 * functions further down. A press goes through choose, which takes the busy flag, and then run, a
 * coroutine that awaits the stored command and releases the flag afterwards. The card does not
 * remove itself when a command ends. Coordinator and card may each be destroyed before the other,
 * so the command reaches the one, and run the other, through a QPointer.
 */
#include "chat/ProposalCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "blocks/ProminentButton.h"
#include "blocks/VizurOvoz.h"
#include "chat/ChatTextStyles.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/SystemLocaleFormatting.h"
#include "meetings/NotesSymbolView.h"
#include "models/CoachMode.h"
#include "theme/Theme.h"

namespace {

QPushButton* borderless(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(ChatTextStyles::callout(parent));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The named system symbol of each kind, drawn in the accent colour.
QString iconFor(RuleProposal::Kind kind)
{
    // With no default label, a compiler that checks enum switches can point at a kind added later;
    // until that kind is handled, the return after the switch gives an empty symbol name.
    switch (kind) {
    case RuleProposal::Kind::rule:
        return QStringLiteral("checklist");
    case RuleProposal::Kind::calendarEvent:
        return QStringLiteral("calendar.badge.plus");
    case RuleProposal::Kind::reminder:
        return QStringLiteral("bell.badge");
    case RuleProposal::Kind::settingsChange:
        return QStringLiteral("gearshape");
    case RuleProposal::Kind::forgetMemory:
        return QStringLiteral("trash");
    }
    return {};
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    // QLabel guesses the format by default, so a proposal name holding tags could be drawn as rich
    // text. Setting the plain format before the text keeps names and summaries literal.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

ProposalCard::ProposalCard(AppCoordinator* coordinator, const RuleProposal& proposal, QWidget* parent)
    : QWidget(parent), m_proposal(proposal)
{
    // The command captures this weak pointer, not the raw one: a press after the coordinator is
    // destroyed, or on a card built with a null coordinator, ends without doing anything, and run
    // then enables the buttons again.
    QPointer<AppCoordinator> weak(coordinator);
    m_command = [weak](Choice choice, QString proposalId) -> QCoro::Task<void> {
        if (!weak)
            co_return;
        switch (choice) {
        case Choice::confirm: {
            auto task = weak->confirmProposal(proposalId);
            co_await task;
            break;
        }
        case Choice::allowAlways: {
            auto task = weak->allowAlwaysProposal(proposalId);
            co_await task;
            break;
        }
        case Choice::reject: {
            auto task = weak->rejectProposal(proposalId);
            co_await task;
            break;
        }
        }
    };

    // Starts without a parent and is handed to the VizurOvoz card once its row is filled.
    auto* content = new QWidget();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // The title-3 line's height, 24 wide.
    const int iconHeight = QFontMetrics(ChatTextStyles::title3(this)).height();
    auto* icon = new NotesSymbolView(
        iconFor(proposal.kind), QSize(24, iconHeight), [](const QWidget* w) { return ChatTextStyles::accent(w); },
        content);
    icon->setObjectName(QStringLiteral("proposalIcon"));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_headline = plainLabel(headline(proposal), content);
    m_headline->setFont(ChatTextStyles::headline(this));
    m_headline->setWordWrap(true);
    texts->addWidget(m_headline);
    // The fallback for a null coordinator or one whose context has no formatting. The pointer may
    // be used for the detail call below but not kept, since this object ends with the constructor.
    SystemLocaleFormatting system;
    const LocaleFormatting* formatting =
        coordinator && coordinator->context().formatting ? coordinator->context().formatting : &system;
    m_detail = plainLabel(detail(proposal, *formatting), content);
    m_detail->setFont(ChatTextStyles::caption(this));
    m_detail->setWordWrap(true);
    Theme::makeSecondary(m_detail);
    texts->addWidget(m_detail);
    texts->addStretch();
    // Stretch 1 gives this column the spare width, so the two labels wrap inside it while the icon
    // and the buttons keep their own sizes.
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(6);
    m_confirm = new ProminentButton(QStringLiteral("Confirm"), content);
    buttons->addWidget(m_confirm, 0, Qt::AlignRight);
    auto* secondaryRow = new QHBoxLayout();
    secondaryRow->setSpacing(10);
    // For a rule or forgetMemory proposal m_allowAlways stays null, which is why the focus loop,
    // its connection and setBusy test the pointer first.
    if (offersAllowAlways(proposal.kind)) {
        m_allowAlways = borderless(QStringLiteral("Allow always"), content);
        secondaryRow->addWidget(m_allowAlways);
    }
    m_reject = borderless(QStringLiteral("Reject"), content);
    secondaryRow->addWidget(m_reject);
    buttons->addLayout(secondaryRow);
    buttons->setAlignment(secondaryRow, Qt::AlignRight);
    buttons->addStretch();
    row->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new VizurOvoz(12, content, this);
    // The card's content spans the card, so the buttons sit at its trailing edge.
    card->layout()->setAlignment(content, Qt::Alignment());
    layout->addWidget(card);

    // A click leaves the keyboard focus where it was (the chat input); Tab still reaches the buttons.
    for (QPushButton* button : {m_confirm, m_allowAlways, m_reject}) {
        if (button)
            button->setFocusPolicy(Qt::TabFocus);
    }
    connect(m_confirm, &QPushButton::clicked, this, [this] { choose(Choice::confirm); });
    if (m_allowAlways)
        connect(m_allowAlways, &QPushButton::clicked, this, [this] { choose(Choice::allowAlways); });
    connect(m_reject, &QPushButton::clicked, this, [this] { choose(Choice::reject); });
}

bool ProposalCard::offersAllowAlways(RuleProposal::Kind kind)
{
    // A kind added later gets no "Allow always" button until it is listed here.
    return kind == RuleProposal::Kind::calendarEvent || kind == RuleProposal::Kind::reminder ||
           kind == RuleProposal::Kind::settingsChange;
}

QString ProposalCard::headline(const RuleProposal& proposal)
{
    // The forgetMemory headline leaves out the name; detail says what would be forgotten.
    switch (proposal.kind) {
    case RuleProposal::Kind::rule:
        return QStringLiteral("Proposed rule: ") + proposal.name;
    case RuleProposal::Kind::calendarEvent:
        return QStringLiteral("Add calendar event: ") + proposal.name;
    case RuleProposal::Kind::reminder:
        return QStringLiteral("Add reminder: ") + proposal.name;
    case RuleProposal::Kind::settingsChange:
        return QStringLiteral("Change setting: ") + proposal.name;
    case RuleProposal::Kind::forgetMemory:
        return QStringLiteral("Forget memory (permanent)");
    }
    return {};
}

QString ProposalCard::detail(const RuleProposal& proposal, const LocaleFormatting& formatting)
{
    // The abbreviated date (month, day, year) followed by the short time.
    const auto dateAndTime = [&formatting](const QDateTime& at) {
        return formatting.day(at) + QLatin1Char(' ') + formatting.time(at);
    };
    switch (proposal.kind) {
    case RuleProposal::Kind::rule: {
        QStringList modes;
        for (CoachMode mode : proposal.excludedModes)
            modes << CoachModes::displayName(mode);
        // No excluded modes show as a dash: threshold 10, cooldown 30 and an empty list read
        // "After 10 min · cooldown 30 min · quiet in: —".
        const QString quiet = modes.isEmpty() ? QStringLiteral("\u2014") : modes.join(QStringLiteral(", "));
        return QStringLiteral("After %1 min \u00B7 cooldown %2 min \u00B7 quiet in: %3")
            .arg(proposal.thresholdMinutes)
            .arg(proposal.cooldownMinutes)
            .arg(quiet);
    }
    case RuleProposal::Kind::calendarEvent: {
        // Without its event the proposal gets an empty detail line. With one, the end is optional
        // and adds its time alone, so the date appears once, in front of the start time.
        if (!proposal.event)
            return {};
        QString text = dateAndTime(proposal.event->start);
        if (proposal.event->end)
            text += QStringLiteral(" \u2013 ") + formatting.time(*proposal.event->end);
        return text;
    }
    case RuleProposal::Kind::reminder:
        // Two absences differ here: a missing reminder leaves the line empty, while a reminder
        // without a due moment says so.
        if (!proposal.reminder)
            return {};
        if (!proposal.reminder->due)
            return QStringLiteral("No due date");
        return QStringLiteral("Due ") + dateAndTime(*proposal.reminder->due);
    case RuleProposal::Kind::settingsChange:
        return QStringLiteral("Runs immediately on confirm \u00B7 \"Allow always\" skips future asks for this kind");
    case RuleProposal::Kind::forgetMemory:
        // The name stands in when the proposal carries no forget data.
        return (proposal.forget ? proposal.forget->summary : proposal.name) + QStringLiteral(" \u00B7 can't be undone");
    }
    return {};
}

void ProposalCard::setBusy(bool busy)
{
    // The flag and the buttons' enabled state change together; choose relies on the flag alone.
    m_busy = busy;
    for (QPushButton* button : {m_confirm, m_allowAlways, m_reject}) {
        if (button)
            button->setEnabled(!busy);
    }
}

void ProposalCard::choose(Choice choice)
{
    // One choice at a time: a second press while the first runs would start the same write again.
    if (m_busy)
        return;
    // Must come before run: the coroutine starts at once and may finish without suspending, and
    // its setBusy(false) would then be overwritten, leaving the buttons disabled.
    setBusy(true);
    run(choice);
    // Reached as soon as run first suspends or finishes, so a listener must not take the signal to
    // mean that the write succeeded.
    Q_EMIT choiceMade();
}

QCoro::Task<void> ProposalCard::run(Choice choice)
{
    // The card can be destroyed while the command is awaited, so no member may be touched after
    // the wait without testing this pointer.
    QPointer<ProposalCard> self(this);
    // A local copy keeps the callable alive for the whole wait. A lambda coroutine reads its
    // captures from the lambda object, which would vanish if the card died or setCommand replaced
    // m_command meanwhile.
    const Command command = m_command;
    const QString proposalId = m_proposal.proposalId;
    auto task = command(choice, proposalId);
    co_await task;
    // A proposal whose write failed stays pending and keeps its card: it may be tried again.
    if (self)
        self->setBusy(false);
}
