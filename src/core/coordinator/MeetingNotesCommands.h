#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QCoroTask>
#include <QString>

#include "coordinator/OneShotScheduler.h"
#include "meetings/CaptureTarget.h"
#include "meetings/MeetingRecord.h"
#include "meetings/NoteTakerState.h"

struct CoordinatorContext;

// The chat overlay's meeting-notes commands around the note taker, and the
// one-second loop that keeps the published progress current while a meeting
// runs. They publish the meeting state themselves, without a refresh.
class MeetingNotesCommands
{
public:
    // For each capture target, whether a matching window is available now.
    using TargetAvailability = std::function<std::map<CaptureTarget, bool>()>;
    // The targets that only an excluded application's windows match now, with that application's name.
    using ExcludedTargets = std::function<std::map<CaptureTarget, QString>()>;

    // A null scheduler uses QTimer.
    MeetingNotesCommands(CoordinatorContext& context, TargetAvailability availability,
                         OneShotScheduler* scheduler = nullptr, ExcludedTargets excludedTargets = {});
    ~MeetingNotesCommands();
    MeetingNotesCommands(const MeetingNotesCommands&) = delete;
    MeetingNotesCommands& operator=(const MeetingNotesCommands&) = delete;

    // Throws the note taker's capture error; nothing is published then.
    QCoro::Task<void> startMeetingNotes(CaptureTarget target);
    QCoro::Task<void> stopMeetingNotes(bool discard);
    QCoro::Task<void> refreshNotesProgress();
    QCoro::Task<void> refreshMeetingsList();
    QCoro::Task<void> refreshMeetingTargetAvailability();
    void dismissCompletedMeeting();
    // At launch: finishes the meetings an earlier run left open and tells the user in the chat, through `note`,
    // what became of each; one finished with notes becomes the completed meeting.
    QCoro::Task<void> finishInterruptedMeetings(std::function<void(const QString&)> note);

    bool progressLoopRunning() const { return m_progressTick.has_value(); }

    // What the user is told of a finished meeting whose record failed: the note taker's reason, with the last
    // request's error or the silence behind a meeting that yielded no chunk.
    static QString failureText(const NoteTakerState& state, const MeetingRecord& record,
                               const std::optional<QString>& lastError);

private:
    void publishProgress();
    void startProgressLoop();
    void stopProgressLoop();

    CoordinatorContext& m_context;
    TargetAvailability m_availability;
    ExcludedTargets m_excludedTargets;
    OneShotScheduler& m_scheduler;
    std::optional<OneShotScheduler::Handle> m_progressTick;
};
