#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>

#include "coordinator/OneShotScheduler.h"
#include "meetings/CaptureTarget.h"
#include "meetings/MeetingRecord.h"

class DarorDockHostView;

// The chat panel's own state beside the conversation: how often it was opened, where the docked buddy sits, and
// the meeting-notes controls. One per panel, kept for the life of the process; main thread only.
class ChatOverlayModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int meetingErrorSeconds = 6;

    // The scheduler clears the meeting error; null: QTimer.
    explicit ChatOverlayModel(std::shared_ptr<OneShotScheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~ChatOverlayModel() override;

    // Published: each setter announces `changed` when the value differs.
    int openCount() const { return m_openCount; }
    void setOpenCount(int count);
    bool showMeetingStartConfirm() const { return m_showMeetingStartConfirm; }
    void setShowMeetingStartConfirm(bool show);
    bool showMeetingFinishConfirm() const { return m_showMeetingFinishConfirm; }
    void setShowMeetingFinishConfirm(bool show);
    CaptureTarget meetingTarget() const { return m_meetingTarget; }
    void setMeetingTarget(CaptureTarget target);
    const std::optional<QString>& meetingError() const { return m_meetingError; }
    bool meetingErrorNeedsPermission() const { return m_meetingErrorNeedsPermission; }
    const std::optional<MeetingRecord>& notesSheetRecord() const { return m_notesSheetRecord; }
    void setNotesSheetRecord(std::optional<MeetingRecord> record);

    // Not published: the dock host in the panel (not owned) and where it was last seen on screen, in Qt's global
    // coordinates.
    QPointer<DarorDockHostView> hostView;
    std::optional<QRect> dockScreenRect;

    // Shows the error line; it clears itself 6 s after the latest call.
    void showMeetingError(const QString& message, bool needsPermission);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<OneShotScheduler> m_scheduler;
    int m_openCount = 0;
    bool m_showMeetingStartConfirm = false;
    bool m_showMeetingFinishConfirm = false;
    CaptureTarget m_meetingTarget = CaptureTarget::zoomMeeting;
    std::optional<QString> m_meetingError;
    bool m_meetingErrorNeedsPermission = false;
    std::optional<MeetingRecord> m_notesSheetRecord;
    std::optional<OneShotScheduler::Handle> m_meetingErrorTask;
};
