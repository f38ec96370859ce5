/*
 * Holds the panel state that the views read, and announces its setters' changes through one signal
 * that carries no detail, so listeners compare values themselves. Values are stored before the
 * signal goes out, so a listener reads the new ones. The error line has a timed life: showing it
 * schedules its clearing, and a single task handle keeps at most one clearing pending.
 */
#include "chat/ChatOverlayModel.h"

#include "chat/DarorDockHostView.h"

namespace {

// The scheduler's system instance lives for the process; the model keeps a non-owning handle to it.
std::shared_ptr<OneShotScheduler> systemScheduler()
{
    return std::shared_ptr<OneShotScheduler>(&OneShotScheduler::system(), [](OneShotScheduler*) {});
}

} // namespace

// A null scheduler is replaced by the system one, so the methods below use m_scheduler unchecked.
ChatOverlayModel::ChatOverlayModel(std::shared_ptr<OneShotScheduler> scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler ? std::move(scheduler) : systemScheduler())
{
}

ChatOverlayModel::~ChatOverlayModel()
{
    if (m_meetingErrorTask)
        m_scheduler->cancel(*m_meetingErrorTask);
}

void ChatOverlayModel::setOpenCount(int count)
{
    if (m_openCount == count)
        return;
    m_openCount = count;
    Q_EMIT changed();
}

void ChatOverlayModel::setShowMeetingStartConfirm(bool show)
{
    if (m_showMeetingStartConfirm == show)
        return;
    m_showMeetingStartConfirm = show;
    Q_EMIT changed();
}

void ChatOverlayModel::setShowMeetingFinishConfirm(bool show)
{
    if (m_showMeetingFinishConfirm == show)
        return;
    m_showMeetingFinishConfirm = show;
    Q_EMIT changed();
}

void ChatOverlayModel::setMeetingTarget(CaptureTarget target)
{
    if (m_meetingTarget == target)
        return;
    m_meetingTarget = target;
    Q_EMIT changed();
}

void ChatOverlayModel::setNotesSheetRecord(std::optional<MeetingRecord> record)
{
    // Records count as the same by id alone. Clearing an empty record stays silent, but setting
    // one always announces, since its other fields may differ under the same id.
    const bool same =
        record.has_value() == m_notesSheetRecord.has_value() && (!record || record->id == m_notesSheetRecord->id);
    m_notesSheetRecord = std::move(record);
    if (!same || m_notesSheetRecord)
        Q_EMIT changed();
}

void ChatOverlayModel::showMeetingError(const QString& message, bool needsPermission)
{
    m_meetingError = message;
    m_meetingErrorNeedsPermission = needsPermission;
    // Without this cancel, an error shown at 0 s would take down one shown at 4 s after only 2 s;
    // with it the second stays until 10 s.
    if (m_meetingErrorTask)
        m_scheduler->cancel(*m_meetingErrorTask);
    // Held weakly: a model gone before the 6 s is not touched.
    QPointer<ChatOverlayModel> weak(this);
    m_meetingErrorTask = m_scheduler->schedule(std::chrono::seconds(meetingErrorSeconds), [weak] {
        if (!weak)
            return;
        weak->m_meetingErrorTask.reset();
        weak->m_meetingError.reset();
        weak->m_meetingErrorNeedsPermission = false;
        Q_EMIT weak->changed();
    });
    Q_EMIT changed();
}
