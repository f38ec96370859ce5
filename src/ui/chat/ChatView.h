#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class AppCoordinator;
class ChatOverlayModel;
class ChatService;
class DarorBanner;
class MeetingNotesCard;
class MessageBubble;
class ProposalCard;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The transcript pane of the chat panel. Above the conversation: the last failed turn's error with "Retry" and
// "Dismiss", the screenshot indicator of the running turn and one card per pending proposal. Below, scrolling: the
// stored messages, the reply being streamed, the card of a just-finished meeting and an end anchor it scrolls to.
// It shows what the chat service and the coordinator publish and keeps no data of its own.
class ChatView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int firstScrollDelayMs = 500;
    static constexpr int scrollAnimationMs = 150;
    // The streaming bubble takes the preview at most once per display frame; a burst of tokens is one relayout.
    static constexpr int previewFrameMs = 16;

    ChatView(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent = nullptr);
    ~ChatView() override;

    // Off by default: the desktop's wish (ReduceMotion::preferred) is read when the view is created.
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    bool reduceMotion() const { return m_reduceMotion; }
    // The scroll to the end made once the rows have their sizes after the first show is still to come.
    bool firstScrollPending() const { return m_firstScrollPending; }

    // Brings the end anchor's bottom to the bottom of the visible area: at once with reduce motion, else animated.
    void scrollToEnd();

    // What the view shows now.
    DarorBanner* errorBanner() const { return m_errorBanner; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* dismissButton() const { return m_dismiss; }
    QWidget* captureIndicator() const { return m_capture; }
    QList<ProposalCard*> proposalCards() const;
    QList<MessageBubble*> messageBubbles() const;
    MessageBubble* streamingBubble() const { return m_streaming; }
    MeetingNotesCard* meetingCard() const { return m_meetingCard; }
    QWidget* endAnchor() const { return m_anchor; }
    QScrollArea* transcript() const { return m_scroll; }
    // The identities of the scrolling rows, top to bottom ("streaming", "meeting-notes-<id>", "bottom", or a
    // message id).
    QStringList rowIdentities() const;

Q_SIGNALS:
    // A button above or in the transcript did its work (a proposal's choice, Retry, Dismiss, a meeting card's
    // dismiss): the keyboard focus belongs in the input again, not in whatever follows the button that goes.
    void inputFocusWanted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void syncMessages();
    void syncStreaming();
    void syncPreview();
    void applyPreview();
    void syncError();
    void syncCapture();
    void syncState();
    void arrangeBanners();
    void arrangeRows();
    void requestScroll(bool animated);
    void applyScroll();

    QPointer<AppCoordinator> m_coordinator;
    QPointer<ChatOverlayModel> m_model;
    ChatService* m_chat;
    bool m_reduceMotion;

    QVBoxLayout* m_banners = nullptr;
    DarorBanner* m_errorBanner = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_dismiss = nullptr;
    QWidget* m_capture = nullptr;
    QList<ProposalCard*> m_cards;

    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<MessageBubble*> m_bubbles;
    MessageBubble* m_streaming = nullptr;
    MeetingNotesCard* m_meetingCard = nullptr;
    QString m_meetingIdentity;
    QWidget* m_anchor = nullptr;
    qsizetype m_messageCount = 0;

    bool m_shownOnce = false;
    bool m_firstScrollPending = false;
    bool m_followEnd = false;
    bool m_animateFollow = false;
    quint64 m_scrollRequests = 0;
    QPropertyAnimation* m_scrollAnimation = nullptr;
    QTimer m_previewFrame;
    bool m_previewDirty = false;
};
