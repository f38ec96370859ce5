/*
 * Declares the widget that ties the overlay model to the transcript, the input row and the notes
 * sheet. Signals from the model, the chat service and the coordinator's state come in through the
 * private methods, while the two callbacks given to the constructor carry the user's clicks
 * outwards. The coordinator and the model are held as plain pointers and used without checks, so
 * both must outlive the view.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "chat/ChatView.h"
#include "chat/DarorDockHostView.h"
#include "meetings/MeetingNotesSheet.h"
#include "theme/Theme.h"
#include "util/MonotonicClock.h"

class AppCoordinator;
class ChatInputView;
class ChatOverlayModel;
class MeetingNotesButton;
class MeetingNotesStatusStrip;
class QLabel;
class QToolButton;

// The chat panel's content: the header, the meeting status strip, the transcript and the input row with the docked
// buddy. It hands the user's accent down, makes the docked buddy hop when the conversation's length changes and
// shows a meeting's notes sheet while the model names one.
class ChatOverlayView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int headerLeading = 76;
    static constexpr int headerTrailing = 12;
    static constexpr int headerVertical = 9;
    // The input starts this far in, which leaves the left part of the row to the buddy, placed
    // from hostLeading on.
    static constexpr int inputLeading = 156;
    static constexpr int inputMinHeight = 128;
    static constexpr int hostLeading = 10;
    static constexpr int hostDrop = 4;

    ChatOverlayView(AppCoordinator* coordinator, ChatOverlayModel* model, std::function<void()> onOpenSettings,
                    std::function<void()> onPetDaror, QWidget* parent = nullptr,
                    const MonotonicClock& clock = MonotonicClock::system());
    ~ChatOverlayView() override;

    AccentChoice accent() const { return m_accent; }
    // The transcript is replaced at each new open count, so a caller must not keep this pointer
    // across openings.
    ChatView* chatView() const { return m_chatView; }
    ChatInputView* inputView() const { return m_input; }
    QWidget* inputRow() const { return m_inputRow; }
    DarorDockHostView* dockHost() const { return m_host; }
    QLabel* title() const { return m_title; }
    QToolButton* settingsButton() const { return m_settingsButton; }
    MeetingNotesButton* meetingNotesButton() const { return m_meetingButton; }
    MeetingNotesStatusStrip* meetingNotesStatusStrip() const { return m_statusStrip; }
    // Null while no sheet is open.
    MeetingNotesSheet* notesSheet() const { return m_sheet; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyAccent();
    void modelChanged();
    void messagesChanged();
    void rebuildChatView();
    void syncNotesSheet();

    AppCoordinator* m_coordinator;
    ChatOverlayModel* m_model;
    std::function<void()> m_onOpenSettings;
    AccentChoice m_accent = AccentChoice::coral;
    // The open count the current transcript was built for; a different one in the model triggers a
    // rebuild.
    int m_shownOpenCount = 0;
    // Length of the conversation when last compared, for noticing growth or shrinkage.
    qsizetype m_messageCount = 0;
    QLabel* m_title = nullptr;
    QToolButton* m_settingsButton = nullptr;
    MeetingNotesButton* m_meetingButton = nullptr;
    MeetingNotesStatusStrip* m_statusStrip = nullptr;
    QWidget* m_transcriptSlot = nullptr;
    QPointer<ChatView> m_chatView;
    QWidget* m_inputRow = nullptr;
    ChatInputView* m_input = nullptr;
    QPointer<DarorDockHostView> m_host;
    // Weak, because the sheet deletes itself when closed.
    QPointer<MeetingNotesSheet> m_sheet;
};
