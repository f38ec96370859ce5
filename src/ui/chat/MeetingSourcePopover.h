#pragma once

#include <QFrame>
#include <QPointer>
#include <map>

#include "meetings/CaptureTarget.h"

class AppCoordinator;
class ChatOverlayModel;
class QAbstractButton;
class QLabel;
class QPushButton;

// The start confirmation of the meeting-notes button: a popup under the button with the source picker, the
// question, the notices and "Cancel" / "Start". It shows what the overlay model and the coordinator hold and
// writes the chosen source back to the model; closing it in any way clears the model's start flag.
class MeetingSourcePopover : public QFrame
{
    Q_OBJECT

public:
    static constexpr int popoverWidth = 300;

    MeetingSourcePopover(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* anchor);

    // Places the popup under the anchor's bottom edge, centred on it and kept on its screen.
    void placeUnderAnchor();
    // Redraws from the model and the coordinator's availability map.
    void sync();

    QAbstractButton* segment(CaptureTarget target) const { return m_segments.at(target); }
    QLabel* questionLabel() const { return m_question; }
    QLabel* youtubeNoticeLabel() const { return m_youtubeNotice; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* startButton() const { return m_start; }

Q_SIGNALS:
    void startRequested();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<AppCoordinator> m_coordinator;
    QPointer<ChatOverlayModel> m_model;
    QWidget* m_anchor;
    std::map<CaptureTarget, QAbstractButton*> m_segments;
    QLabel* m_question = nullptr;
    QLabel* m_youtubeNotice = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_start = nullptr;
};
