/*
 * Shows the conversation as a scrolling column of rows, with a block of banners above it for
 * errors, screenshots and rule proposals. Each signal of the chat service or the coordinator's
 * state runs one sync method, which compares the widgets on screen with the current data, keeps
 * those that still match and replaces the rest. arrangeBanners and arrangeRows then put the
 * survivors and the newcomers in order. Scrolling goes through requestScroll, which waits for the
 * layout, and applyScroll, which moves the bar; both share m_followEnd with the scroll bar's
 * handlers.
 */
#include "chat/ChatView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "blocks/DarorBanner.h"
#include "chat/ChatOverlayModel.h"
#include "chat/ChatService.h"
#include "chat/ChatTextStyles.h"
#include "chat/MessageBubble.h"
#include "chat/ProposalCard.h"
#include "chat/ReduceMotion.h"
#include "coordinator/AppCoordinator.h"
#include "meetings/MeetingNotesCard.h"
#include "theme/Theme.h"
#include "util/Clock.h"

namespace {

// Names the property that tags each transcript row; rowIdentities reads it back.
const char* identityProperty = "transcriptIdentity";

// The screenshot taken for the running turn: a tinted row with a viewfinder mark and the indicator text.
class CaptureIndicator : public QWidget
{
public:
    CaptureIndicator(const QString& text, QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        auto* mark = new QLabel(this);
        mark->setTextFormat(Qt::PlainText);
        mark->setText(QStringLiteral("\u25CE"));
        QPalette markPalette = mark->palette();
        markPalette.setColor(QPalette::WindowText, ChatTextStyles::accent(parent));
        mark->setPalette(markPalette);
        row->addWidget(mark);
        m_label = new QLabel(this);
        // Plain text keeps any markup in the indicator from being interpreted.
        m_label->setTextFormat(Qt::PlainText);
        m_label->setText(text);
        m_label->setFont(ChatTextStyles::caption(this));
        Theme::makeSecondary(m_label);
        row->addWidget(m_label);
        row->addStretch();
        setAccessibleName(text);
    }
    // syncCapture compares this with the service's text to decide whether the row can stay.
    QString text() const { return m_label->text(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ChatTextStyles::accent(this);
        fill.setAlphaF(0.1f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    QLabel* m_label;
};

void dropWidget(QWidget* widget)
{
    if (!widget)
        return;
    // Later, not now: the widget may be the one whose button press led here.
    widget->hide();
    // Losing its parent also takes the widget out of the parent's layout at once, so a later
    // arrange no longer meets it although it still exists until the event loop runs.
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Moves the layout's widgets into the given order, touching only those out of place.
void arrange(QVBoxLayout* layout, const QList<QWidget*>& order)
{
    // For the order A, B, C and a layout holding B, C, only A is inserted at 0; B and C then match
    // their places. Items not named in the order, such as the stretch below the rows, are pushed
    // behind it.
    for (int i = 0; i < order.size(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item && item->widget() == order.at(i))
            continue;
        layout->removeWidget(order.at(i));
        layout->insertWidget(i, order.at(i));
    }
}

} // namespace

// Reduce motion is read once, so a changed preference counts from the next ChatView on. The sync
// calls at the end bring in whatever the service and the state already hold, as their signals
// report only later changes.
ChatView::ChatView(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator), m_model(model), m_chat(&coordinator->chat()),
      m_reduceMotion(ReduceMotion::preferred())
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(8);

    auto* banners = new QWidget(this);
    m_banners = new QVBoxLayout(banners);
    m_banners->setContentsMargins(12, 0, 12, 0);
    m_banners->setSpacing(8);
    stack->addWidget(banners);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget();
    list->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(16, 12, 16, 12);
    m_rows->setSpacing(12);
    m_rows->setAlignment(Qt::AlignTop);
    // This row stays last among the widgets and is tagged as the bottom of the transcript.
    m_anchor = new QWidget(list);
    m_anchor->setFixedHeight(1);
    m_anchor->setProperty(identityProperty, QStringLiteral("bottom"));
    m_rows->addWidget(m_anchor);
    // A short conversation sits at the top; without this the rows would share the spare height between them.
    m_rows->addStretch(1);
    m_scroll->setWidget(list);
    stack->addWidget(m_scroll, 1);

    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The range can grow after a scroll was requested, when the new rows get their heights; while
    // the follow is on, the bar is sent to the new end each time.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_followEnd)
            applyScroll();
    });
    // The user scrolling away stops the follow until the conversation grows again.
    connect(bar, &QScrollBar::actionTriggered, this, [this](int) { m_followEnd = false; });

    m_previewFrame.setSingleShot(true);
    m_previewFrame.setInterval(previewFrameMs);
    connect(&m_previewFrame, &QTimer::timeout, this, [this] {
        // A frame that passes without a change lets the timer stop, so nothing ticks between
        // replies; syncPreview starts it again.
        if (!m_previewDirty)
            return;
        applyPreview();
        m_previewFrame.start();
    });

    connect(m_chat, &ChatService::messagesChanged, this, &ChatView::syncMessages);
    connect(m_chat, &ChatService::isStreamingChanged, this, &ChatView::syncStreaming);
    connect(m_chat, &ChatService::streamingPreviewChanged, this, &ChatView::syncPreview);
    connect(m_chat, &ChatService::lastErrorChanged, this, &ChatView::syncError);
    connect(m_chat, &ChatService::captureIndicatorChanged, this, &ChatView::syncCapture);
    connect(&coordinator->state(), &CoordinatorState::changed, this, &ChatView::syncState);

    // Set before syncMessages so that it sees no change of length and asks for no scroll; the
    // first scroll belongs to showEvent.
    m_messageCount = m_chat->messages().size();
    syncMessages();
    syncStreaming();
    syncError();
    syncCapture();
    syncState();
    // Range changes from the first layout must not move the bar before that first scroll.
    m_followEnd = false;
}

ChatView::~ChatView() = default;

void ChatView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ZezerEzudu::background().resolve(Theme::appearanceOf(this)));
}

void ChatView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing scrolls to the end; a view hidden and shown again keeps its position.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    m_firstScrollPending = true;
    // Once the rows have their sizes: never animated, whatever reduce motion says.
    QTimer::singleShot(firstScrollDelayMs, this, [this] {
        m_firstScrollPending = false;
        requestScroll(false);
    });
}

QList<ProposalCard*> ChatView::proposalCards() const
{
    return m_cards;
}

QList<MessageBubble*> ChatView::messageBubbles() const
{
    return m_bubbles;
}

// Lists the tags from top to bottom. With two messages and a running reply these are the two
// message ids, "streaming" and "bottom"; the stretch has no widget and is skipped.
QStringList ChatView::rowIdentities() const
{
    QStringList ids;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget* widget = m_rows->itemAt(i)->widget())
            ids << widget->property(identityProperty).toString();
    }
    return ids;
}

// Matches bubbles to messages by full equality, so a message whose content changed gets a new
// bubble while untouched ones keep theirs. For bubbles A, B and messages B, C, the bubble of B is
// reused, C gets a new one and A is dropped; the length is still 2, so no scroll is asked for.
void ChatView::syncMessages()
{
    const QList<ChatMessage>& messages = m_chat->messages();
    QList<MessageBubble*> next;
    next.reserve(messages.size());
    QList<MessageBubble*> old = m_bubbles;
    const Clock* clock = m_coordinator ? m_coordinator->context().clock : nullptr;
    const LocaleFormatting* formatting = m_coordinator ? m_coordinator->context().formatting : nullptr;
    for (const ChatMessage& message : messages) {
        MessageBubble* reuse = nullptr;
        for (qsizetype i = 0; i < old.size(); ++i) {
            if (old.at(i)->message() == message) {
                // Taking the bubble out of the list keeps two equal messages from sharing one;
                // what remains in the list afterwards has no message any more.
                reuse = old.takeAt(i);
                break;
            }
        }
        if (!reuse) {
            reuse = new MessageBubble(message, false, formatting, clock, m_reduceMotion, m_rows->parentWidget());
            reuse->setProperty(identityProperty, message.id.toString(QUuid::WithoutBraces));
        }
        next << reuse;
    }
    for (MessageBubble* gone : old) {
        m_rows->removeWidget(gone);
        dropWidget(gone);
    }
    m_bubbles = next;
    arrangeRows();
    if (messages.size() != m_messageCount) {
        m_messageCount = messages.size();
        requestScroll(!m_reduceMotion);
    }
}

// Acts only when the service's state and the bubble's presence disagree, so a repeated signal
// changes nothing. The bubble starts with the preview text so far, so a reply already under way
// when the view is built shows at once.
void ChatView::syncStreaming()
{
    if (m_chat->isStreaming() && !m_streaming) {
        const Clock& clock =
            m_coordinator && m_coordinator->context().clock ? *m_coordinator->context().clock : Clock::system();
        // The bubble needs a message, so one is made with a fresh id; the row is tagged
        // "streaming" and not with that id.
        const ChatMessage message(QUuid::createUuid(), ChatMessage::Role::assistant, m_chat->streamingPreview(),
                                  clock.now(), false);
        m_streaming = new MessageBubble(message, true, m_coordinator ? m_coordinator->context().formatting : nullptr,
                                        &clock, m_reduceMotion, m_rows->parentWidget());
        m_streaming->setProperty(identityProperty, QStringLiteral("streaming"));
        arrangeRows();
    } else if (!m_chat->isStreaming() && m_streaming) {
        m_rows->removeWidget(m_streaming);
        dropWidget(m_streaming);
        m_streaming = nullptr;
        arrangeRows();
    }
}

// Limits how often the streaming text is laid out. If three changes arrive within one frame, the
// first is drawn straight away and the other two appear as one update when the timer fires.
void ChatView::syncPreview()
{
    // The first change shows at once; further changes within the frame are shown together at its end.
    m_previewDirty = true;
    if (m_previewFrame.isActive())
        return;
    applyPreview();
    m_previewFrame.start();
}

void ChatView::applyPreview()
{
    // Cleared before drawing, so a change that arrives afterwards marks the next frame again.
    m_previewDirty = false;
    // Only the streaming bubble's text changes; the rest of the transcript is untouched.
    if (m_streaming)
        m_streaming->setStreamingText(m_chat->streamingPreview());
    requestScroll(!m_reduceMotion);
}

void ChatView::syncError()
{
    const std::optional<QString>& error = m_chat->lastError();
    // The banner is kept while its accessible name equals the error text, so a repeated signal
    // does not rebuild the buttons under the user's pointer. This relies on the banner using its
    // message as the accessible name.
    if (m_errorBanner && (!error || m_errorBanner->accessibleName() != *error)) {
        dropWidget(m_errorBanner);
        m_errorBanner = nullptr;
        // Both buttons live inside the banner, so their pointers must go with it.
        m_retry = nullptr;
        m_dismiss = nullptr;
    }
    if (error && !m_errorBanner) {
        auto* actions = new QWidget();
        auto* row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_retry = new QPushButton(QStringLiteral("Retry"), actions);
        m_dismiss = new QPushButton(QStringLiteral("Dismiss"), actions);
        for (QPushButton* button : {m_retry, m_dismiss}) {
            button->setFlat(true);
            // A click does not take the keyboard focus; the buttons are still reached with Tab.
            button->setFocusPolicy(Qt::TabFocus);
            button->setFont(ChatTextStyles::callout(this));
            button->setCursor(Qt::PointingHandCursor);
            row->addWidget(button, 0, Qt::AlignVCenter);
        }
        ChatService* chat = m_chat;
        // retryLast itself ignores a press with nothing to retry or while a turn runs.
        connect(m_retry, &QPushButton::clicked, this, [this, chat] {
            chat->retryLast();
            Q_EMIT inputFocusWanted();
        });
        // Clearing the error can lead back into syncError and drop the banner that holds this
        // button, so the handler afterwards touches nothing but the view.
        connect(m_dismiss, &QPushButton::clicked, this, [this, chat] {
            chat->clearLastError();
            Q_EMIT inputFocusWanted();
        });
        m_errorBanner = new DarorBanner(DarorBanner::Role::error, *error, actions, m_banners->parentWidget());
    }
    arrangeBanners();
}

void ChatView::syncCapture()
{
    const std::optional<QString>& indicator = m_chat->captureIndicator();
    // The cast holds because m_capture is only ever given a CaptureIndicator, a few lines below.
    if (m_capture && (!indicator || static_cast<CaptureIndicator*>(m_capture)->text() != *indicator)) {
        dropWidget(m_capture);
        m_capture = nullptr;
    }
    if (indicator && !m_capture)
        m_capture = new CaptureIndicator(*indicator, m_banners->parentWidget());
    arrangeBanners();
}

// Runs on each change of the coordinator's state, related or not, so both the proposals and the
// finished meeting are compared first and the layout is touched only when one of them differs.
void ChatView::syncState()
{
    if (!m_coordinator)
        return;
    const CoordinatorState& state = m_coordinator->state();

    QList<ProposalCard*> next;
    QList<ProposalCard*> old = m_cards;
    for (const RuleProposal& proposal : state.pendingProposals) {
        ProposalCard* reuse = nullptr;
        for (qsizetype i = 0; i < old.size(); ++i) {
            if (old.at(i)->proposal() == proposal) {
                reuse = old.takeAt(i);
                break;
            }
        }
        if (!reuse) {
            reuse = new ProposalCard(m_coordinator, proposal, m_banners->parentWidget());
            // Connected only when a card is made; doing it for reused cards as well would send the
            // signal several times for one choice.
            connect(reuse, &ProposalCard::choiceMade, this, &ChatView::inputFocusWanted);
        }
        next << reuse;
    }
    for (ProposalCard* gone : old) {
        m_banners->removeWidget(gone);
        dropWidget(gone);
    }
    // Compares the widgets in order, so a reordering counts as a change just like an added or
    // removed card.
    const bool cardsChanged = next != m_cards;
    m_cards = next;
    if (cardsChanged)
        arrangeBanners();

    // The card is keyed by the meeting's id, so a further state change with the same meeting keeps
    // the card on screen.
    const QString identity = state.completedMeeting ? QStringLiteral("meeting-notes-") +
                                                          state.completedMeeting->id.toString(QUuid::WithoutBraces)
                                                    : QString();
    if (identity != m_meetingIdentity) {
        if (m_meetingCard) {
            m_rows->removeWidget(m_meetingCard);
            dropWidget(m_meetingCard);
            m_meetingCard = nullptr;
        }
        m_meetingIdentity = identity;
        if (state.completedMeeting) {
            // The card's callbacks can run long after this call, so they hold their own copy of
            // the record and weak pointers to the model, the coordinator and the view.
            const MeetingRecord record = *state.completedMeeting;
            QPointer<ChatOverlayModel> model = m_model;
            QPointer<AppCoordinator> coordinator = m_coordinator;
            m_meetingCard = new MeetingNotesCard(
                record,
                [model, record] {
                    if (model)
                        model->setNotesSheetRecord(record);
                },
                [coordinator, self = QPointer<ChatView>(this)] {
                    if (coordinator)
                        coordinator->dismissCompletedMeeting();
                    // Dismissing can change the state and drop the card from within its own
                    // callback, so the view is checked again before it emits.
                    if (self)
                        Q_EMIT self->inputFocusWanted();
                },
                m_rows->parentWidget());
            m_meetingCard->setProperty(identityProperty, identity);
        }
        arrangeRows();
    }
}

// Fixes the order from the top: error, screenshot, then proposals in the state's order. The
// proposal list may be empty and the other two null.
void ChatView::arrangeBanners()
{
    QList<QWidget*> order;
    if (m_errorBanner)
        order << m_errorBanner;
    if (m_capture)
        order << m_capture;
    for (ProposalCard* card : m_cards)
        order << card;
    arrange(m_banners, order);
    // A widget added to a parent that is already visible stays hidden until it is shown.
    for (QWidget* widget : order)
        widget->show();
    // Hiding the empty block also removes the 8-point gap the outer layout would keep below it.
    m_banners->parentWidget()->setVisible(!order.isEmpty());
}

// Fixes the order of the transcript: messages, the running reply, the meeting card, then the
// bottom anchor. Each method that adds or removes a row must call this, since new bubbles are
// created outside the layout and are placed only here.
void ChatView::arrangeRows()
{
    QList<QWidget*> order;
    for (MessageBubble* bubble : m_bubbles)
        order << bubble;
    if (m_streaming)
        order << m_streaming;
    if (m_meetingCard)
        order << m_meetingCard;
    order << m_anchor;
    arrange(m_rows, order);
    for (QWidget* widget : order)
        widget->show();
}

void ChatView::scrollToEnd()
{
    requestScroll(!m_reduceMotion);
}

void ChatView::requestScroll(bool animated)
{
    // Until the queued scroll has run, the rangeChanged handler may already move the bar, in the
    // manner of the latest request.
    m_followEnd = true;
    m_animateFollow = animated;
    // Many tokens in one event-loop turn make one scroll, after the rows have been laid out: the last request's, queued
    // behind the layout of the rows added before it (an earlier queued scroll would run before that layout).
    const quint64 request = ++m_scrollRequests;
    QTimer::singleShot(0, this, [this, request] {
        // Three requests in one turn get the numbers 1, 2 and 3; the first two callbacks find the
        // counter at 3 and return, and the third scrolls.
        if (request != m_scrollRequests)
            return;
        applyScroll();
        // Later changes of the range (a banner appearing) leave the position alone.
        m_followEnd = false;
    });
}

// Moves the bar to its present end, by a jump or by an animation that is made on first use and
// then reused.
void ChatView::applyScroll()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int target = bar->maximum();
    if (!m_animateFollow) {
        // An animation still running would go on setting the value and pull the bar away from the
        // end after the jump.
        if (m_scrollAnimation)
            m_scrollAnimation->stop();
        bar->setValue(target);
        return;
    }
    if (!m_scrollAnimation) {
        m_scrollAnimation = new QPropertyAnimation(bar, "value", this);
        m_scrollAnimation->setDuration(scrollAnimationMs);
        m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    }
    if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
        // Only the goal moves: starting again for each piece of text would restart the easing and
        // make the motion stutter.
        m_scrollAnimation->setEndValue(target);
        return;
    }
    // Already at the end, so there is nothing to animate.
    if (bar->value() == target)
        return;
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}
